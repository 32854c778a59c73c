/*
 * Links the archive formats to the desktop's default applications. Building the list makes an item
 * per table row, and each item looks up its MIME types and their handlers at that moment and keeps
 * the answers. Changes then take two steps: setEnabled and enableAll only flip flags and mark
 * items dirty, and update writes the dirty items through DefaultHandlers. The handlers are a
 * snapshot, so an application installed later is not seen by an existing list.
 */
#include "app/archive_format_list.h"

#include <QMimeDatabase>
#include <QProcessEnvironment>

#include "app/app_log.h"
#include "app/default_handlers.h"

namespace {

struct FormatRow {
    const char* name;
    QStringList extensions;
};

// The archive manager each desktop ships, by the names XDG_CURRENT_DESKTOP uses.
struct DesktopManager {
    const char* desktop;
    const char* manager;
};
constexpr DesktopManager kDesktopManagers[] = {
    {"GNOME", "org.gnome.FileRoller.desktop"},
    {"Unity", "org.gnome.FileRoller.desktop"},
    {"Budgie", "org.gnome.FileRoller.desktop"},
    {"X-Cinnamon", "org.gnome.FileRoller.desktop"},
    {"Cinnamon", "org.gnome.FileRoller.desktop"},
    {"KDE", "org.kde.ark.desktop"},
    {"MATE", "engrampa.desktop"},
    {"XFCE", "xarchiver.desktop"},
    {"LXDE", "xarchiver.desktop"},
    {"LXQt", "lxqt-archiver.desktop"},
};

}  // namespace

QString desktopArchiveManager() {
    const QString desktops =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    // The variable's order decides, not the table's: "ubuntu:GNOME" finds no row for "ubuntu" and
    // then gives org.gnome.FileRoller.desktop for "GNOME".
    for (const QString& desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const DesktopManager& known : kDesktopManagers) {
            if (desktop.compare(QLatin1String(known.desktop), Qt::CaseInsensitive) == 0)
                return QString::fromLatin1(known.manager);
        }
    }
    return QString();
}

ArchiveFormatItem::ArchiveFormatItem(const QString& name, const QStringList& extensions)
    : name_(name), extensions_(extensions) {
    const QString own = QString::fromLatin1(kOwnDesktopId).toLower();
    const QString manager = desktopArchiveManager();
    const QMimeDatabase database;
    for (const QString& extension : extensions_) {
        if (!extensionDisplay_.isEmpty()) extensionDisplay_ += QStringLiteral(", ");
        extensionDisplay_ += extension;
        // No such file has to exist, because MatchExtension judges by the name alone.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension,
                                                        QMimeDatabase::MatchExtension);
        // The default type is application/octet-stream, plain data that must not get a handler.
        // The contains test keeps a type shared by two extensions from being looked up here and
        // set in update twice.
        if (!type.isValid() || type.isDefault() || contentTypes_.contains(type.name())) continue;
        contentTypes_.append(type.name());
        // The archive manager wins wherever it appears; otherwise the first other application
        // found, for this type or an earlier one, stays.
        for (const QString& handler : DefaultHandlers::allForType(type.name())) {
            if (handler == own) ownHandler_ = true;
            // On KDE, handlers x.desktop and then org.kde.ark.desktop first store x.desktop and
            // then replace it. In the reverse order x.desktop cannot displace Ark, since
            // defaultBundle_ is no longer empty.
            if (!manager.isEmpty() && handler == manager) {
                defaultBundle_ = handler;
            } else if (defaultBundle_.isEmpty() && handler != own) {
                defaultBundle_ = handler;
            }
        }
        if (DefaultHandlers::defaultForType(type.name()) == own) enabled_ = true;
    }
    // An installed application that is listed for none of the types can still be made their
    // default. Without types there is nothing to set, so the flag stays false.
    if (!ownHandler_ && !contentTypes_.isEmpty())
        ownHandler_ = DefaultHandlers::isInstalled(QString::fromLatin1(kOwnDesktopId));
}

int ArchiveFormatItem::update() {
    const QString handler =
        enabled_ ? QString::fromLatin1(kOwnDesktopId).toLower() : defaultBundle_;
    int set = 0;
    for (const QString& type : contentTypes_) {
        QString error;
        // With the format switched off and no other application known, nothing is written: the
        // type keeps its present default and the reason is logged.
        if (handler.isEmpty()) {
            error = QStringLiteral("no other application opens it");
        } else if (DefaultHandlers::setDefaultForType(handler, type, error)) {
            ++set;
            continue;
        }
        appLog(QStringLiteral("Cindervox could not be made the default program for %1 (%2): %3")
                   .arg(type, handler, error));
    }
    return set;
}

ArchiveFormatList::ArchiveFormatList() {
    const FormatRow rows[] = {
        {"ZIP Archives", {"zip", "z01"}},
        {"ZIPX Archives", {"zipx"}},
        {"7-Zip Archives", {"7z"}},
        {"ARJ Archives", {"arj"}},
        {"BinHex Archives", {"hqx"}},
        {"BZip2 Archives", {"bz2", "bzip2", "bz"}},
        {"TAR BZip2 Archives", {"tbz", "tbz2"}},
        {"GZip Archives", {"gz"}},
        {"TAR GZip Archives", {"tgz"}},
        {"LHA Archives", {"lha", "lzh"}},
        {"RAR Archives", {"rar"}},
        {"TAR Archives", {"tar"}},
        {"Unix Compressed Documents", {"Z"}},
        {"UUEncoded Documents", {"uue"}},
        {"XXEncoded Documents", {"xxe"}},
    };
    list_.reserve(std::size(rows));
    for (const FormatRow& row : rows)
        list_.emplace_back(QString::fromLatin1(row.name), row.extensions);
}

void ArchiveFormatList::setEnabled(int index, bool on) {
    // A bad index throws std::out_of_range here, before any item has changed. The reference stays
    // valid through the loop, which alters flags and never the type lists.
    const QStringList& types = objectAtIndex(index).contentTypes();
    for (ArchiveFormatItem& item : list_) {
        // Comparing addresses includes the chosen item even when it has no types and so matches
        // nothing, itself included. Ticking ZIP also ticks ZIPX, as both hold application/zip.
        bool shares = &item == &objectAtIndex(index);
        for (const QString& type : item.contentTypes()) shares = shares || types.contains(type);
        if (!shares) continue;
        item.setEnabled(on);
        item.setDirty(true);
    }
}

void ArchiveFormatList::enableAll() {
    for (ArchiveFormatItem& item : list_) {
        item.setEnabled(true);
        item.setDirty(true);
    }
}

int ArchiveFormatList::update() {
    int set = 0;
    for (ArchiveFormatItem& item : list_) {
        if (!item.dirty()) continue;
        set += item.update();
        // The mark is cleared whatever the item's update returned, so a type that failed is not
        // tried again until the format is marked dirty once more.
        item.setDirty(false);
    }
    return set;
}
