#pragma once

#include <QObject>
#include <QString>

#include <QtQml/qqmlregistration.h>

class DesktopApplications;
class QQmlEngine;
class QJSEngine;

// Which picture stands for a process: the command-to-artwork table, and whether a desktop application's own
// icon is known for a pid.
class IconLookup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Where the artwork lives; tests point it elsewhere.
    static constexpr const char *defaultArtworkRoot = ":/kestrum/icons";

    using QObject::QObject;
    // The engine's own: it knows the applications through the engine's icon provider.
    static IconLookup *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The artwork name for a command, "IconDefault" when the table has none, or empty when even that is missing.
    Q_INVOKABLE [[nodiscard]] static QString iconName(const QString &command);
    // The URL QML loads for an artwork name.
    Q_INVOKABLE [[nodiscard]] static QString artworkUrl(const QString &name);
    // True when the process is a desktop application with an icon of its own.
    Q_INVOKABLE [[nodiscard]] bool hasApplicationIcon(qint64 pid) const;
    // The URL QML loads for that icon, whole or clipped to a row's rounded square.
    Q_INVOKABLE [[nodiscard]] static QString applicationIconUrl(qint64 pid, bool rounded);

    // The tray's own artwork, which the settings page's website link shows as well.
    Q_INVOKABLE [[nodiscard]] static bool hasTrayArtwork();
    Q_INVOKABLE [[nodiscard]] static QString trayArtworkUrl();

    static void setArtworkRoot(const QString &root);
    Q_INVOKABLE [[nodiscard]] static bool hasArtwork(const QString &name);

private:
    const DesktopApplications *m_applications = nullptr; // none: no process has an icon of its own
};
