#pragma once

#include <QQuickImageProvider>

#include <optional>

class DesktopApplications;
class QQmlEngine;

// "image://appicon/{pid}" or "image://appicon/{pid}/rounded": the icon of the desktop application running as
// that process, whole or clipped to a row's rounded square.
class ApplicationIconProvider : public QQuickImageProvider
{
public:
    // What an image id asks for; the id is made and read here only.
    struct Request
    {
        qint64 pid = 0;
        bool rounded = false;
    };

    explicit ApplicationIconProvider(const DesktopApplications &applications);
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;

    [[nodiscard]] static QString url(Request request);
    // None for an id this provider did not make.
    [[nodiscard]] static std::optional<Request> parse(const QString &id);

    [[nodiscard]] const DesktopApplications &applications() const { return m_applications; }

private:
    const DesktopApplications &m_applications;
};

// "image://symbol/{name}" or "image://symbol/{name}/{#aarrggbb}": a named symbol from the icon theme, or our own
// artwork where the theme has none, tinted with the colour when one is given.
class SymbolProvider : public QQuickImageProvider
{
public:
    SymbolProvider();
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The icon-theme name for a symbol name, empty when only our artwork draws it.
    [[nodiscard]] static QString themeName(const QString &symbol);
};

// Everything a QML engine needs to show the panel: the module's import path and the image providers.
void setUpPanelEngine(QQmlEngine &engine, const DesktopApplications &applications);
