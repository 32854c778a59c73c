// The desktop's applications per MIME type, over GIO: which applications open a type (the
// desktop files under $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/*/applications that list it,
// with the associations of the mimeapps.list files), which one is the default, and making one the
// default, which GIO writes into the user's $XDG_CONFIG_HOME/mimeapps.list. Applications are named
// by their desktop-file ids ("cindervox.desktop").
//
// GIO reads the XDG folders once per process: a process sees the associations as they were when
// it first asked, plus what it changed itself.
#pragma once

#include <QString>
#include <QStringList>

namespace DefaultHandlers {

// Every application that opens `type`, in GIO's order (the default first, then the others the
// desktop recommends, then those that open a parent type).
QStringList allForType(const QString& type);
// The default application of `type`, or an empty text when there is none.
QString defaultForType(const QString& type);
// True when the desktop knows an application by `id` (its desktop file is installed).
bool isInstalled(const QString& id);
// Makes `id` the default application of `type`; false with the reason in `error`.
bool setDefaultForType(const QString& id, const QString& type, QString& error);

}  // namespace DefaultHandlers
