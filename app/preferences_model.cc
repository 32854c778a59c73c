/*
 * Keeps the user's preferences in an INI file and works out which folder an extract request
 * unpacks into. Getters read through value(), which supplies a default for a key that is absent;
 * setters go through setValue() or remove(), and both end in write(), so each change reaches the
 * disk at once. write() prepares the folder and file permissions before it syncs, and that order
 * matters. Paths are handed out as file-system bytes but stored as text.
 */
#include "app/preferences_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <string>

#include "app/app_log.h"

namespace {

constexpr bool kDefaultEncrypt = true;
constexpr int kDefaultEncryptType = 4;

std::string bytesOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The folder 0700 and the file 0600 exist before the settings write their first value, so that
// the replacement file (written beside it and renamed over it) takes the file's permissions.
void prepareFile(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    const std::string folder = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    // Missing folders on the way are made 0700, as the base-directory rules ask.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        // For "/home/u/.config" the rounds make "/home", "/home/u" and then the whole path: when
        // no slash is left, `at` is npos and substr returns everything. The search starts at 1 to
        // skip the root slash.
        const std::string part = folder.substr(0, at);
        // A folder that already exists is accepted and keeps its own mode.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            appLog(QStringLiteral("Cannot make the settings folder %1")
                       .arg(QString::fromLocal8Bit(part.c_str())));
            break;
        }
        if (at == std::string::npos) break;
    }
    // Without O_TRUNC the existing settings survive the open; O_NOFOLLOW makes it fail if the file
    // itself is a symbolic link.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        // The umask can only take bits away from 0600, so group or other bits mean an older file:
        // 0644 & 077 is 044, and the mode is reset.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077)) ::fchmod(fd, 0600);
        ::close(fd);
    }
}

}  // namespace

PreferencesModel::PreferencesModel() : PreferencesModel(defaultPath()) {}

PreferencesModel::PreferencesModel(const QString& path)
    : path_(path), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

PreferencesModel::~PreferencesModel() = default;

QString PreferencesModel::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/cindervox/cindervox.conf");
}

void PreferencesModel::write() {
    prepareFile(path_);
    settings_->sync();
    // A failure is only logged; callers of the setters are not told.
    if (settings_->status() != QSettings::NoError)
        appLog(QStringLiteral("Cannot write the settings file %1").arg(path_));
}

QVariant PreferencesModel::value(const char* key, const QVariant& fallback) const {
    return settings_->value(QString::fromLatin1(key), fallback);
}

void PreferencesModel::setValue(const char* key, const QVariant& value) {
    settings_->setValue(QString::fromLatin1(key), value);
    write();
}

void PreferencesModel::remove(const char* key) {
    settings_->remove(QString::fromLatin1(key));
    write();
}

bool PreferencesModel::encrypt() const {
    return value(PREFERENCE_ENCRYPT, kDefaultEncrypt).toBool();
}
void PreferencesModel::setEncrypt(bool on) { setValue(PREFERENCE_ENCRYPT, on); }

int PreferencesModel::encryptType() const {
    // An absent key gives 4, while stored text that is not a number gives 0, because toInt()
    // returns 0 for it.
    return value(PREFERENCE_ENCRYPT_TYPE_TAG, kDefaultEncryptType).toInt();
}
void PreferencesModel::setEncryptType(int tag) { setValue(PREFERENCE_ENCRYPT_TYPE_TAG, tag); }

bool PreferencesModel::sign() const { return value(PREFERENCE_SIGN, false).toBool(); }
void PreferencesModel::setSign(bool on) { setValue(PREFERENCE_SIGN, on); }

int PreferencesModel::extractFolderTag() const {
    return value(PREFERENCE_EXTRACT_FOLDER_TAG, 0).toInt();
}
void PreferencesModel::setExtractFolderTag(int tag) {
    setValue(PREFERENCE_EXTRACT_FOLDER_TAG, tag);
}

std::optional<std::string> PreferencesModel::storedExtractFolder() const {
    const QVariant stored = value(PREFERENCE_EXTRACT_FOLDER);
    // An empty stored path counts as no folder, the same as an absent key.
    if (!stored.isValid() || stored.toString().isEmpty()) return std::nullopt;
    return bytesOf(stored.toString());
}

void PreferencesModel::setStoredExtractFolder(const std::optional<std::string>& folder) {
    // No folder is stored as an absent key, which storedExtractFolder() reads back as nullopt.
    if (!folder) {
        remove(PREFERENCE_EXTRACT_FOLDER);
        return;
    }
    setValue(PREFERENCE_EXTRACT_FOLDER, QFile::decodeName(QByteArray::fromStdString(*folder)));
}

bool PreferencesModel::installThankYou() const {
    return value(DEFAULT_INSTALL_THANK_YOU, false).toBool();
}
void PreferencesModel::setInstallThankYou(bool done) { setValue(DEFAULT_INSTALL_THANK_YOU, done); }

bool PreferencesModel::installDefault() const {
    return value(DEFAULT_INSTALL_DEFAULT, false).toBool();
}
void PreferencesModel::setInstallDefault(bool done) { setValue(DEFAULT_INSTALL_DEFAULT, done); }

FolderChoice PreferencesModel::extractFolder(const std::vector<std::string>& archives,
                                             const RequestFolderChooser& choose) const {
    switch (extractFolderTag()) {
        case kExtractToDesktop:
            return FolderChoice(
                bytesOf(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
        // Calling an empty std::function would throw, so without a chooser the default choice is
        // returned.
        case kExtractAskEachTime: return choose ? choose(archives) : FolderChoice();
        case kExtractToStoredFolder: return storedExtractFolder();
        default: return FolderChoice();
    }
}

namespace {

std::optional<std::string> resolvedFolder(const QString& chosen) {
    if (chosen.isEmpty()) return std::nullopt;
    // canonicalFilePath() follows symbolic links and returns an empty string for a path that does
    // not exist; the path is then kept as chosen.
    const QString resolved = QFileInfo(chosen).canonicalFilePath();
    return bytesOf(resolved.isEmpty() ? chosen : resolved);
}

}  // namespace

// Cancelling yields an empty string and so nullopt; unlike chooseRequestFolder(), the result
// carries no separate mark for it.
std::optional<std::string> PreferencesModel::chooseExtractFolder() {
    return resolvedFolder(
        QFileDialog::getExistingDirectory(nullptr, QObject::tr("Choose an extraction folder"),
                                          QDir::homePath(), QFileDialog::ShowDirsOnly));
}

FolderChoice PreferencesModel::chooseRequestFolder(const std::vector<std::string>& archives) {
    QStringList names;
    for (const std::string& archive : archives)
        names << QFileInfo(QFile::decodeName(QByteArray::fromStdString(archive))).fileName();
    // The dialog opens in the folder of the first archive, or in the home folder when the list is
    // empty.
    const QString start =
        archives.empty() ? QDir::homePath()
                         : QFileInfo(QFile::decodeName(QByteArray::fromStdString(archives.front())))
                               .absolutePath();
    QFileDialog dialog(nullptr, QObject::tr("Extract %1 to").arg(names.join(QStringLiteral(", "))),
                       start);
    dialog.setObjectName(QStringLiteral("ExtractFolderChooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The true flag tells a cancelled dialog apart from a choice that merely has no folder.
    if (dialog.exec() != QDialog::Accepted) return FolderChoice(std::nullopt, true);
    const QStringList chosen = dialog.selectedFiles();
    return resolvedFolder(chosen.isEmpty() ? QString() : chosen.front());
}
