#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// For the programs that draw the panel outside the tests (the gallery, the benchmarks): offscreen, in software,
// with every store in `home` and no session bus, so nothing reaches the user's own files or desktop. Call it
// before the application object exists.
inline void useThrowawayHome(const QTemporaryDir &home)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
}
