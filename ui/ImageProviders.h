#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

// "image://appicon/{pid}": the icon of the desktop application running as that process.
class ApplicationIconProvider : public QQuickImageProvider
{
public:
    ApplicationIconProvider();
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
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
void setUpPanelEngine(QQmlEngine &engine);
