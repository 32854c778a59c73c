/*
 * Wraps GIO's C calls for application lookup in functions that take and return Qt strings. Each
 * call stands alone and releases the GIO objects it obtained before returning, so callers hold
 * nothing but copies.
 */
#include "app/default_handlers.h"

// GLib's headers name struct members "signals", which Qt's headers define as a keyword.
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace DefaultHandlers {

QStringList allForType(const QString& type) {
    QStringList ids;
    const QByteArray name = type.toUtf8();
    GList* all = g_app_info_get_all_for_type(name.constData());
    for (GList* at = all; at; at = at->next) {
        // An application without a desktop-file id gives null and is left out, since callers could
        // not name it later.
        if (const char* id = g_app_info_get_id(G_APP_INFO(at->data)))
            ids.append(QString::fromUtf8(id));
    }
    // The caller owns both the list and a reference to each entry, and this releases the two
    // together.
    g_list_free_full(all, g_object_unref);
    return ids;
}

QString defaultForType(const QString& type) {
    const QByteArray name = type.toUtf8();
    GAppInfo* info = g_app_info_get_default_for_type(name.constData(), FALSE);
    if (!info) return QString();
    const char* id = g_app_info_get_id(info);
    // The id belongs to info, so it is copied before the reference is dropped.
    const QString result = id ? QString::fromUtf8(id) : QString();
    g_object_unref(info);
    return result;
}

bool isInstalled(const QString& id) {
    const QByteArray idBytes = id.toUtf8();
    // Loading the desktop file is the test itself; null means that none was found under this id.
    GDesktopAppInfo* info = g_desktop_app_info_new(idBytes.constData());
    if (!info) return false;
    g_object_unref(info);
    return true;
}

bool setDefaultForType(const QString& id, const QString& type, QString& error) {
    const QByteArray idBytes = id.toUtf8();
    GDesktopAppInfo* info = g_desktop_app_info_new(idBytes.constData());
    if (!info) {
        error = QStringLiteral("no application %1 is installed").arg(id);
        return false;
    }
    // GLib requires the error pointer to start as null.
    GError* failure = nullptr;
    const QByteArray name = type.toUtf8();
    const gboolean done =
        g_app_info_set_as_default_for_type(G_APP_INFO(info), name.constData(), &failure);
    if (!done) {
        error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("unknown error");
        if (failure) g_error_free(failure);
    }
    g_object_unref(info);
    return done;
}

}  // namespace DefaultHandlers
