// ArchiveFormatList: the 15 archive formats the application opens, each with its file-name
// extensions and their MIME types, whether the application is the desktop's default application
// for the format, and which other application takes a format over when the user gives it back.
// The preferences window shows the list with a check box per format and applies the changes when
// it closes; the first run makes the application the default of every format.
//
// Extensions become types through the shared MIME database (QMimeDatabase: the system's data and
// app/data/cindervox-mime.xml); defaults are read and written through GIO (default_handlers.h),
// which keeps them in the user's mimeapps.list. Several rows may share a type ("zip" and "zipx" are
// both application/zip): such rows change together, whichever is applied last wins.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The application's desktop-file id.
inline constexpr char kOwnDesktopId[] = "cindervox.desktop";

// The desktop's own archive manager, by XDG_CURRENT_DESKTOP (its entries in order); empty when the
// desktop is none we know.
QString desktopArchiveManager();

class ArchiveFormatItem {
public:
    // Looks the extensions' types and their applications up now.
    ArchiveFormatItem(const QString& name, const QStringList& extensions);

    // The application that takes the format over when this one gives it up: the desktop's archive
    // manager when it opens the format, else the first other application that does; empty when
    // none does.
    const QString& defaultBundle() const { return defaultBundle_; }
    const QString& name() const { return name_; }
    const QStringList& extensions() const { return extensions_; }
    // This application can be made the format's default: the desktop lists it for one of the
    // types, or knows it at all (its desktop file is installed).
    bool ownHandler() const { return ownHandler_; }
    // The MIME type of each extension, each type once, in the extensions' order. An extension the
    // MIME database does not know has none: its files are plain data to the desktop, and no
    // default is ever set for plain data.
    const QStringList& contentTypes() const { return contentTypes_; }
    // The extensions joined with ", ".
    const QString& extensionDisplay() const { return extensionDisplay_; }

    // The application is (or is to become) the default of the format: it was the default of any
    // one of the types when the item was made, or the user ticked the format since.
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    // `enabled` changed and was not applied yet.
    bool dirty() const { return dirty_; }
    void setDirty(bool on) { dirty_ = on; }

    // Makes this application (when enabled) or defaultBundle the default of every type. A type
    // that cannot be set is logged and the next one is still tried. The number of types set.
    int update();

private:
    QString defaultBundle_;
    QString name_;
    QStringList extensions_;
    QStringList contentTypes_;
    QString extensionDisplay_;
    bool enabled_ = false;
    bool dirty_ = false;
    bool ownHandler_ = false;
};

class ArchiveFormatList {
public:
    // The 15 formats, in the table's order.
    ArchiveFormatList();

    int count() const { return static_cast<int>(list_.size()); }
    ArchiveFormatItem& objectAtIndex(int index) { return list_.at(static_cast<size_t>(index)); }
    const ArchiveFormatItem& objectAtIndex(int index) const {
        return list_.at(static_cast<size_t>(index));
    }
    std::vector<ArchiveFormatItem>& list() { return list_; }

    // Enables or disables the format at `index`, and with it every format that shares one of its
    // types (the desktop keeps one default per type), each marked dirty.
    void setEnabled(int index, bool on);
    // Every format enabled and dirty, with or without an application to fall back to.
    void enableAll();
    // Applies every dirty format and clears its mark; the number of types set.
    int update();

private:
    std::vector<ArchiveFormatItem> list_;
};
