// The application as the desktop's default for the archive formats, in desktop folders of the
// test's own: XDG_DATA_HOME with our desktop file, a fake archive manager and another handler;
// XDG_DATA_DIRS with the system's MIME data plus our package (update-mime-database);
// XDG_CONFIG_HOME where GIO writes mimeapps.list. xdg-mime is the independent reader of what was
// set. The first run of the program takes every type, once; unticking a format gives its types to
// the archive manager; Select All leaves formats nobody else opens alone; a format is ticked when
// we own any one of its types; the added globs are known to the desktop.
//
// GIO reads the folders once per process, so the window and the lists run in a child process
// (app_tests --formats ...) started with the test's environment.

#include "app/default_handlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/archive_format_list.h"
#include "app/preference_window_controller.h"
#include "app/preferences_model.h"
#include "app_test_support.h"
#include "support/test_support.h"

namespace apptest {

namespace {

void printItem(const ArchiveFormatItem& item) {
    std::printf("%s|%d|%s|%s\n", item.name().toUtf8().constData(), item.enabled() ? 1 : 0,
                item.defaultBundle().toUtf8().constData(),
                item.contentTypes().join(',').toUtf8().constData());
}

}  // namespace

int formatsChild(const std::vector<std::string>& commands) {
    PreferencesModel prefs;
    PreferenceWindowController controller(nullptr, nullptr, nullptr, nullptr, prefs);
    ArchiveFormatList& list = controller.formatList();
    controller.window();
    QAbstractItemModel* model = controller.tableFormat()->model();
    for (const std::string& command : commands) {
        const size_t colon = command.find(':');
        const std::string verb = command.substr(0, colon);
        const QString argument = colon == std::string::npos
                                     ? QString()
                                     : QString::fromStdString(command.substr(colon + 1));
        if (verb == "list") {
            for (const ArchiveFormatItem& item : list.list()) printItem(item);
        } else if (verb == "item") {
            printItem(ArchiveFormatItem(QStringLiteral("Probe"), argument.split(',')));
        } else if (verb == "handlers") {
            std::printf("%s\n",
                        DefaultHandlers::allForType(argument).join(',').toUtf8().constData());
        } else if (verb == "tick" || verb == "untick") {
            int row = 0;
            while (row < list.count() && list.objectAtIndex(row).name() != argument) ++row;
            if (row == list.count()) return 2;
            model->setData(model->index(row, 0), verb == "tick" ? Qt::Checked : Qt::Unchecked,
                           Qt::CheckStateRole);
        } else if (verb == "space") {
            // Space on the format's name cell, as a keyboard user toggles it.
            int row = 0;
            while (row < list.count() && list.objectAtIndex(row).name() != argument) ++row;
            if (row == list.count()) return 2;
            QTableView* table = controller.tableFormat();
            table->setCurrentIndex(model->index(row, 1));
            QTest::keyClick(table, Qt::Key_Space);
        } else if (verb == "select-all") {
            controller.buttonFormatSelectAll()->click();
        } else if (verb == "clear-all") {
            controller.buttonFormatClearAll()->click();
        } else if (verb == "close") {
            controller.window()->close();
        } else if (verb == "first-run") {
            ArchiveFormatList formats;
            formats.enableAll();
            formats.update();
        } else if (verb == "launch") {
            // The application's own start: the first run's registration, then what its
            // preferences window shows.
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            for (const ArchiveFormatItem& item : delegate.preferenceWindow().formatList().list())
                printItem(item);
        } else {
            return 2;
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace apptest

namespace {

using cvtest::run;
using cvtest::runShell;
using cvtest::writeFile;

constexpr char kOwn[] = "cindervox.desktop";
constexpr char kManager[] = "org.gnome.FileRoller.desktop";
constexpr char kOther[] = "aaa-other.desktop";
// The types of the 15 formats.
const std::vector<std::string> kTypes = {
    "application/zip",    "application/x-7z-compressed",
    "application/x-arj",  "application/mac-binhex40",
    "application/x-bzip", "application/x-bzip-compressed-tar",
    "application/gzip",   "application/x-compressed-tar",
    "application/x-lha",  "application/vnd.rar",
    "application/x-tar",  "application/x-compress",
    "text/x-uuencode",    "text/x-xxencode",
};
// The archive manager opens every type but ARJ's, which only we open.
constexpr char kNoFallback[] = "application/x-arj";

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

class DefaultHandlersTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        for (const char* peer :
             {"update-mime-database", "update-desktop-database", "xdg-mime", "gio"})
            REQUIRE_PEER(peer);
        // The MIME database is the same for every test: made once.
        if (!mime) {
            mime = std::make_unique<cvtest::TempDir>();
            const cvtest::RunResult made = runShell(
                "cd '" + mime->path() +
                "' && mkdir -p mime/packages && cp "
                "/usr/share/mime/packages/freedesktop.org.xml '" +
                cvtest::sourceDir() +
                "/app/data/cindervox-mime.xml' mime/packages/ && update-mime-database mime");
            ASSERT_EQ(made.status, 0) << made.err;
        }
        ASSERT_EQ(runShell("cd '" + tmp.path() +
                           "' && mkdir -p data/applications config confdirs home work && mkdir -m "
                           "700 runtime && cp '" +
                           cvtest::sourceDir() + "/app/data/cindervox.desktop' data/applications/")
                      .status,
                  0);
        std::string managerTypes;
        for (const std::string& type : kTypes)
            if (type != kNoFallback) managerTypes += type + ";";
        desktopFile(kManager, "Archive Manager", managerTypes);
        desktopFile(kOther, "Other Handler", "application/zip;application/x-tar;");
        // GIO lists a desktop file only when its program is on the PATH, and finds the types
        // through the folder's index, which installing a desktop file updates.
        ASSERT_EQ(runShell("cd '" + tmp.path() +
                           "' && mkdir bin && ln -s '" CINDERVOX_PROGRAM
                           "' bin/cindervox && update-desktop-database data/applications")
                      .status,
                  0);
    }

    void desktopFile(const std::string& id, const std::string& name, const std::string& types) {
        writeFile(tmp.file("data/applications/" + id),
                  "[Desktop Entry]\nType=Application\nName=" + name +
                      "\nExec=true %F\nMimeType=" + types + "\n");
    }
    // The environment of every child: the test's folders, on a GNOME desktop unless told otherwise.
    std::vector<std::string> env(bool gnome = true) const {
        return {"env",
                "-u",
                "DBUS_SESSION_BUS_ADDRESS",
                "GIO_USE_VFS=local",
                "QT_QPA_PLATFORM=offscreen",
                "HOME=" + tmp.file("home"),
                "XDG_DATA_HOME=" + tmp.file("data"),
                "XDG_DATA_DIRS=" + mime->path(),
                "XDG_CONFIG_HOME=" + tmp.file("config"),
                "XDG_CONFIG_DIRS=" + tmp.file("confdirs"),
                "XDG_RUNTIME_DIR=" + tmp.file("runtime"),
                "XDG_CURRENT_DESKTOP=" + std::string(gnome ? "GNOME" : ""),
                "PATH=" + tmp.file("bin") + ":" +
                    (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    }
    cvtest::RunResult inEnv(std::vector<std::string> argv, bool gnome = true) const {
        std::vector<std::string> all = env(gnome);
        all.insert(all.end(), argv.begin(), argv.end());
        return run(all, "", tmp.file("work"));
    }
    // The child's output lines.
    std::vector<std::string> child(const std::vector<std::string>& commands, bool gnome = true) {
        std::vector<std::string> argv = {selfPath(), "--formats"};
        argv.insert(argv.end(), commands.begin(), commands.end());
        const cvtest::RunResult r = inEnv(argv, gnome);
        EXPECT_EQ(r.status, 0) << r.err;
        return lines(r.out);
    }
    // The row of `name` in the child's "list": name|enabled|fallback|types.
    static inline std::unique_ptr<cvtest::TempDir> mime;

    static std::string row(const std::vector<std::string>& listed, const std::string& name) {
        for (const std::string& line : listed)
            if (line.rfind(name + "|", 0) == 0) return line;
        return "";
    }
    std::string defaultOf(const std::string& type) const {
        const cvtest::RunResult r = inEnv({"xdg-mime", "query", "default", type});
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void setDefault(const std::string& id, const std::string& type) {
        EXPECT_EQ(inEnv({"xdg-mime", "default", id, type}).status, 0);
    }
};

TEST_F(DefaultHandlersTest, TheFirstRunTakesEveryTypeOnce) {
    setDefault(kOther, "application/zip");
    ASSERT_EQ(runShell("mkdir -p -m 700 '" + tmp.file("config/cindervox") + "'").status, 0);
    writeFile(tmp.file("config/cindervox/cindervox.conf"),
              "[General]\nencrypt=false\ninstall-thank-you=true\n");
    writeFile(tmp.file("work/notes.txt"), "notes\n");
    cvtest::RunResult r = inEnv({CINDERVOX_PROGRAM, "--compress", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& type : kTypes) EXPECT_EQ(defaultOf(type), kOwn) << type;
    EXPECT_NE(
        cvtest::readFile(tmp.file("config/cindervox/cindervox.conf")).find("install-default=true"),
        std::string::npos);

    // Once: a later run leaves the user's own choice alone.
    setDefault(kManager, "application/x-tar");
    ::unlink(tmp.file("work/notes.zip").c_str());
    r = inEnv({CINDERVOX_PROGRAM, "--compress", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(defaultOf("application/x-tar"), kManager);
    EXPECT_EQ(defaultOf("application/zip"), kOwn);
}

TEST_F(DefaultHandlersTest, UntickingGivesTheTypesToTheArchiveManager) {
    setDefault(kOther, "application/zip");
    child({"first-run"});
    // The other handler comes before the archive manager, which still is the fallback.
    const std::vector<std::string> handlers = child({"handlers:application/zip"});
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_LT(handlers[0].find(kOther), handlers[0].find(kManager)) << handlers[0];
    std::vector<std::string> listed = child({"list"});
    ASSERT_EQ(listed.size(), 15u);
    EXPECT_EQ(row(listed, "ZIP Archives"),
              std::string("ZIP Archives|1|") + kManager + "|application/zip");
    EXPECT_EQ(row(listed, "BZip2 Archives"),
              std::string("BZip2 Archives|1|") + kManager + "|application/x-bzip");
    EXPECT_EQ(row(listed, "ARJ Archives"), "ARJ Archives|1||application/x-arj");  // ours alone
    EXPECT_EQ(row(listed, "XXEncoded Documents"),
              std::string("XXEncoded Documents|1|") + kManager + "|text/x-xxencode");
    // On a desktop without a known archive manager, the first other handler takes over.
    EXPECT_EQ(row(child({"list"}, false), "ZIP Archives"),
              std::string("ZIP Archives|1|") + kOther + "|application/zip");

    // Space toggles a format, but not one nobody else opens.
    listed = child({"space:GZip Archives", "space:ARJ Archives", "list"});
    EXPECT_EQ(row(listed, "GZip Archives").substr(0, 16), "GZip Archives|0|");
    EXPECT_EQ(row(listed, "ARJ Archives"), "ARJ Archives|1||application/x-arj");

    // Unticking ZIPX unticks ZIP with it (one type); applied when the window closes.
    const std::vector<std::string> before = child({"untick:ZIPX Archives", "list"});
    EXPECT_EQ(row(before, "ZIP Archives").substr(0, 15), "ZIP Archives|0|");
    EXPECT_EQ(defaultOf("application/zip"), kOwn);
    child({"untick:ZIPX Archives", "untick:TAR Archives", "close"});
    EXPECT_EQ(defaultOf("application/zip"), kManager);
    EXPECT_EQ(defaultOf("application/x-tar"), kManager);
    EXPECT_EQ(defaultOf("application/gzip"), kOwn);
    listed = child({"list"});
    EXPECT_EQ(row(listed, "ZIP Archives").substr(0, 15), "ZIP Archives|0|");
    EXPECT_EQ(row(listed, "ZIPX Archives").substr(0, 16), "ZIPX Archives|0|");
}

TEST_F(DefaultHandlersTest, SelectAllLeavesFormatsWithoutFallbackAlone) {
    for (const std::string& type : kTypes)
        if (type != kNoFallback) setDefault(kManager, type);
    EXPECT_EQ(row(child({"list"}), "GZip Archives").substr(0, 16), "GZip Archives|0|");

    // ARJ's type is left as the desktop has it (we are its only application).
    const std::string arj = defaultOf(kNoFallback);
    const std::string arjRow = row(child({"list"}), "ARJ Archives");
    child({"select-all", "close"});
    for (const std::string& type : kTypes)
        if (type != kNoFallback) {
            EXPECT_EQ(defaultOf(type), kOwn) << type;
        }
    EXPECT_EQ(defaultOf(kNoFallback), arj);
    EXPECT_FALSE(cvtest::readFile(tmp.file("config/mimeapps.list")).find(kNoFallback) !=
                 std::string::npos);
    // The format nobody else opens cannot be switched either way from the window.
    child({"untick:ARJ Archives", "tick:ARJ Archives", "close"});
    EXPECT_EQ(row(child({"list"}), "ARJ Archives"), arjRow);
    EXPECT_EQ(cvtest::readFile(tmp.file("config/mimeapps.list")).find(kNoFallback),
              std::string::npos);

    // A format is ticked when we own any one of its types.
    setDefault(kManager, "application/x-tar");
    EXPECT_EQ(child({"item:zip,tar"}),
              std::vector<std::string>{std::string("Probe|1|") + kManager +
                                       "|application/zip,application/x-tar"});
    child({"clear-all", "close"});
    for (const std::string& type : kTypes)
        if (type != kNoFallback) {
            EXPECT_EQ(defaultOf(type), kManager) << type;
        }
    EXPECT_EQ(child({"item:zip,tar"}).at(0).substr(0, 8), "Probe|0|");
}

// Run from its build folder (the desktop does not know the program), the first run registers
// nothing, says so once, and leaves the registration to a run after the program is installed;
// that run's preferences window shows the formats as now ours.
TEST_F(DefaultHandlersTest, TheFirstRunWaitsUntilTheProgramIsInstalled) {
    ASSERT_EQ(::unlink(tmp.file("data/applications/cindervox.desktop").c_str()), 0);
    ASSERT_EQ(runShell("update-desktop-database '" + tmp.file("data/applications") + "'").status,
              0);
    ASSERT_EQ(runShell("mkdir -p -m 700 '" + tmp.file("config/cindervox") + "'").status, 0);
    writeFile(tmp.file("config/cindervox/cindervox.conf"),
              "[General]\nencrypt=false\ninstall-thank-you=true\n");
    writeFile(tmp.file("work/notes.txt"), "notes\n");
    cvtest::RunResult r = inEnv({CINDERVOX_PROGRAM, "--compress", "notes.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t mentions = 0;
    for (const std::string& line : lines(r.err))
        mentions += line.find("cindervox.desktop") != std::string::npos;
    EXPECT_EQ(mentions, 1u) << r.err;
    EXPECT_EQ(cvtest::readFile(tmp.file("config/cindervox/cindervox.conf")).find("install-default"),
              std::string::npos);
    // Nothing was set.
    EXPECT_FALSE(cvtest::fileExists(tmp.file("config/mimeapps.list")));

    // Installed: the next start registers, and its window shows every format ticked.
    ASSERT_EQ(runShell("cp '" + cvtest::sourceDir() + "/app/data/cindervox.desktop' '" +
                       tmp.file("data/applications/") + "' && update-desktop-database '" +
                       tmp.file("data/applications") + "'")
                  .status,
              0);
    const std::vector<std::string> shown = child({"launch"});
    ASSERT_EQ(shown.size(), 15u);
    for (const std::string& line : shown) EXPECT_NE(line.find("|1|"), std::string::npos) << line;
    for (const std::string& type : kTypes) EXPECT_EQ(defaultOf(type), kOwn) << type;
    EXPECT_NE(
        cvtest::readFile(tmp.file("config/cindervox/cindervox.conf")).find("install-default=true"),
        std::string::npos);
}

// A format that only this application could open, and that is not ours now, can be ticked (on its
// own and by Select All); once ours, it stays: nobody would take it back.
TEST_F(DefaultHandlersTest, AFormatOnlyWeOpenCanBeTicked) {
    // The user took ARJ's type away from us: nobody opens it now.
    writeFile(tmp.file("config/mimeapps.list"),
              std::string("[Removed Associations]\n") + kNoFallback + "=" + kOwn + ";\n");
    EXPECT_EQ(row(child({"list"}), "ARJ Archives"), "ARJ Archives|0||application/x-arj");
    child({"tick:ARJ Archives", "close"});
    EXPECT_EQ(defaultOf(kNoFallback), kOwn);
    EXPECT_EQ(row(child({"untick:ARJ Archives", "close", "list"}), "ARJ Archives"),
              "ARJ Archives|1||application/x-arj");

    writeFile(tmp.file("config/mimeapps.list"),
              std::string("[Removed Associations]\n") + kNoFallback + "=" + kOwn + ";\n");
    child({"select-all", "close"});
    EXPECT_EQ(defaultOf(kNoFallback), kOwn);
}

TEST_F(DefaultHandlersTest, TheDesktopKnowsTheAddedExtensions) {
    const struct {
        const char* file;
        const char* type;
    } rows[] = {
        {"split.z01", "application/zip"},
        {"mac.hqx", "application/mac-binhex40"},
        {"data.bzip2", "application/x-bzip"},
        {"text.xxe", "text/x-xxencode"},
    };
    for (const auto& row : rows) {
        writeFile(tmp.file(std::string("work/") + row.file), std::string("x\0y", 3));
        const cvtest::RunResult r = inEnv({"xdg-mime", "query", "filetype", row.file});
        EXPECT_EQ(r.out, std::string(row.type) + "\n") << row.file;
    }
    // Each of them is a format's type, and the desktop file lists every type.
    const std::string desktop =
        cvtest::readFile(cvtest::sourceDir() + "/app/data/cindervox.desktop");
    for (const std::string& type : kTypes)
        EXPECT_NE(desktop.find(type + ";"), std::string::npos) << type;
}

}  // namespace
