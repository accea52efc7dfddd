/*
 * Maps a process's command to artwork files under a replaceable root, and answers whether a
 * desktop application has its own icon for a pid. The root is a function-local static, so
 * setArtworkRoot repoints every later lookup. hasArtwork checks that the SVG exists, artworkUrl
 * turns the same path into a qrc or file URL, and iconName falls back to IconDefault. Application
 * icons come from the DesktopApplications that create finds through the engine's "appicon" image
 * provider.
 */
#include "ui/IconLookup.h"

#include "platform/DesktopApplications.h"
#include "ui/ImageProviders.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QQmlEngine>

namespace {

QString &artworkRoot()
{
    static QString root = QString::fromLatin1(IconLookup::defaultArtworkRoot);
    return root;
}

const QHash<QString, QString> &commandIcons()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("node"), QStringLiteral("IconNode")},
        {QStringLiteral("python"), QStringLiteral("IconPython")},
        {QStringLiteral("ruby"), QStringLiteral("IconRuby")},
        {QStringLiteral("java"), QStringLiteral("IconJava")},
        {QStringLiteral("go"), QStringLiteral("IconGo")},
        {QStringLiteral("php"), QStringLiteral("IconPHP")},
        {QStringLiteral("deno"), QStringLiteral("IconDeno")},
        {QStringLiteral("nginx"), QStringLiteral("IconNginx")},
        {QStringLiteral("postgres"), QStringLiteral("IconPostgres")},
        {QStringLiteral("mysql"), QStringLiteral("IconMySQL")},
    };
    return table;
}

} // namespace

void IconLookup::setArtworkRoot(const QString &root)
{
    artworkRoot() = root;
}

bool IconLookup::hasArtwork(const QString &name)
{
    return QFile::exists(artworkRoot() + QLatin1Char('/') + name + QLatin1String(".svg"));
}

QString IconLookup::artworkUrl(const QString &name)
{
    const QString &root = artworkRoot();
    const QString path = root + QLatin1Char('/') + name + QLatin1String(".svg");
    return root.startsWith(QLatin1Char(':')) ? QLatin1String("qrc") + path : QLatin1String("file://") + path;
}

QString IconLookup::iconName(const QString &command)
{
    const QString lower = command.toLower();
    QString name = commandIcons().value(lower);
    if (name.isEmpty()) {
        // A full path is cut to its last part: '/usr/bin/Node' lowers to '/usr/bin/node', misses
        // the table, then matches 'node'.
        const QStringList parts = lower.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            name = commandIcons().value(parts.last());
    }
    // A table hit whose SVG is missing falls through to the default as well.
    if (!name.isEmpty() && hasArtwork(name))
        return name;
    if (hasArtwork(QStringLiteral("IconDefault")))
        return QStringLiteral("IconDefault");
    return {};
}

IconLookup *IconLookup::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    auto *lookup = new IconLookup;
    // Without an ApplicationIconProvider registered as "appicon", m_applications stays null and
    // hasApplicationIcon answers false for every pid.
    if (const auto *provider = dynamic_cast<const ApplicationIconProvider *>(
            qmlEngine->imageProvider(QStringLiteral("appicon"))))
        lookup->m_applications = &provider->applications();
    return lookup;
}

bool IconLookup::hasApplicationIcon(qint64 pid) const
{
    if (!m_applications)
        return false;
    const std::optional<QString> icon = m_applications->iconForProcess(pid);
    if (!icon)
        return false;
    // An absolute path must exist on disk; any other value is treated as an icon-theme name.
    return icon->startsWith(QLatin1Char('/')) ? QFile::exists(*icon) : QIcon::hasThemeIcon(*icon);
}

QString IconLookup::applicationIconUrl(qint64 pid, bool rounded)
{
    return ApplicationIconProvider::url({pid, rounded});
}

bool IconLookup::hasTrayArtwork()
{
    return QFile::exists(QStringLiteral(":/kestrum/Trayicon.svg"));
}

QString IconLookup::trayArtworkUrl()
{
    return QStringLiteral("qrc:/kestrum/Trayicon.svg");
}
