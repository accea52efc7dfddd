/*
 * Implements the two QML image providers and the engine setup that registers them.
 * ApplicationIconProvider builds and parses its own ids, "pid" or "pid/rounded", asks
 * DesktopApplications for that process's icon and can clip it to a rounded square. SymbolProvider
 * splits a symbol name from an optional colour, prefers the bundled SVG (its mono twin when
 * tinting), falls back to the icon theme, then tints. setUpPanelEngine sets a fallback theme and
 * registers both providers under "appicon" and "symbol".
 */
#include "ui/ImageProviders.h"

#include "platform/DesktopApplications.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace {

constexpr int defaultSymbolSize = 16;

QPixmap renderSvg(const QString &path, QSize size)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // With no target rectangle the SVG is stretched over the whole pixmap, whatever its own aspect
    // ratio.
    renderer.render(&painter);
    return pixmap;
}

void tint(QPixmap &pixmap, const QColor &color)
{
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so the shape stays and only its
    // fill changes.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
}

} // namespace

ApplicationIconProvider::ApplicationIconProvider(const DesktopApplications &applications)
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
    , m_applications(applications)
{
}

QString ApplicationIconProvider::url(Request request)
{
    return QStringLiteral("image://appicon/%1%2")
        .arg(request.pid)
        .arg(request.rounded ? QStringLiteral("/rounded") : QString());
}

std::optional<ApplicationIconProvider::Request> ApplicationIconProvider::parse(const QString &id)
{
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QStringView pidText = slash < 0 ? QStringView(id) : QStringView(id).left(slash);
    const QStringView rest = slash < 0 ? QStringView() : QStringView(id).mid(slash + 1);
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    // Any suffix other than exactly 'rounded' is refused, as is a pid that does not parse:
    // '42/big' and 'abc' both give none.
    if (!ok || (slash >= 0 && rest != u"rounded"))
        return std::nullopt;
    return Request{pid, slash >= 0};
}

QPixmap ApplicationIconProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    // An unset or empty requested size falls back to 48 by 48.
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(48, 48);
    const std::optional<Request> request = parse(id);
    QPixmap pixmap;
    // A malformed id gives a null pixmap and a null size rather than an error.
    if (!request) {
        if (size)
            *size = pixmap.size();
        return pixmap;
    }
    if (const std::optional<QString> icon = m_applications.iconForProcess(request->pid)) {
        const QIcon themed = icon->startsWith(QLatin1Char('/')) ? QIcon(*icon) : QIcon::fromTheme(*icon);
        // Scaling keeps the aspect ratio, so a non-square icon ends up narrower or shorter than
        // the wanted box.
        pixmap = themed.pixmap(wanted).scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A row shows the icon in a square with corners of 4 in 20.
    if (!pixmap.isNull() && request->rounded) {
        QPixmap rounded(pixmap.size());
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        // The radius follows the width: a 48-pixel icon gets corners of 48 * 4 / 20 = 9.6.
        const qreal radius = pixmap.width() * 4.0 / 20.0;
        clip.addRoundedRect(QRectF(rounded.rect()), radius, radius);
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        pixmap = rounded;
    }
    if (size)
        *size = pixmap.size();
    return pixmap;
}

SymbolProvider::SymbolProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
}

QString SymbolProvider::themeName(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("terminal.fill"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
    };
    return names.value(symbol);
}

QPixmap SymbolProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    // The text after the slash goes to QColor, so a hex value or a colour name tints; without a
    // slash the colour is invalid and the symbol keeps its own colours.
    const QColor color = slash < 0 ? QColor() : QColor(id.mid(slash + 1));
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
        ? requestedSize
        : QSize(defaultSymbolSize, defaultSymbolSize);

    // Our artwork first, so the symbols share one style; the icon theme stands in for any we lack.
    QPixmap pixmap;
    // A symbol drawn in its own colours has a one-colour twin for tinting.
    const QString mono = QStringLiteral(":/kestrum/symbols/%1.mono.svg").arg(name);
    // For 'folder.fill/#ff336699' the mono file ':/kestrum/symbols/folder.fill.mono.svg' is used
    // if it exists, otherwise 'folder.fill.svg'; without a colour the mono file is never used.
    const QString path = color.isValid() && QFile::exists(mono) ? mono : QStringLiteral(":/kestrum/symbols/%1.svg").arg(name);
    if (QFile::exists(path))
        pixmap = renderSvg(path, wanted);
    const QString theme = themeName(name);
    // The theme is used only when our SVG is missing or fails to render, and only for symbols that
    // have a theme name.
    if (pixmap.isNull() && !theme.isEmpty() && QIcon::hasThemeIcon(theme))
        pixmap = QIcon::fromTheme(theme).pixmap(wanted);
    if (!pixmap.isNull() && color.isValid())
        tint(pixmap, color);
    if (size)
        *size = pixmap.size();
    return pixmap;
}

void setUpPanelEngine(QQmlEngine &engine, const DesktopApplications &applications)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Without a desktop's theme Qt looks only in hicolor, which has no symbolic icons.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // The engine takes ownership of both providers; the application-icon provider keeps a
    // reference to applications, which must therefore outlive the engine.
    engine.addImageProvider(QStringLiteral("appicon"), new ApplicationIconProvider(applications));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolProvider);
}
