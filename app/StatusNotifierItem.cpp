/*
 * Puts the tray icon on the session bus under the item and menu interfaces. Two adaptor objects,
 * children of the item, are exported at the item and menu paths and read the item's id, title,
 * status and menu entries directly. The item registers with the tray's watcher under its
 * connection's unique name: again whenever a watcher appears, and after a drop, at most three
 * times a minute. Host calls come back as the item's signals, and menu clicks are queued until the
 * call has been answered.
 */
#include "app/StatusNotifierItem.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QtEndian>


// The wire types of the two interfaces.
struct SniPixmap
{
    // Pixel width, then height, sent before the data.
    int width = 0;
    int height = 0;
    // ARGB32, each pixel in network byte order.
    QByteArray data;
};
using SniPixmaps = QList<SniPixmap>;

// The tooltip as it travels: icon name, pixmaps, title and text, in the order the streaming
// operators keep.
struct SniToolTip
{
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// One menu node; its children are nested layouts.
struct DBusMenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// An id with its properties, the element of GetGroupProperties' reply.
struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// One event of an EventGroup call, with the same fields that Event takes one by one.
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

// Declared so these types can ride in QVariant; registerWireTypes then gives QtDBus their
// signatures.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    // The order of the fields is the wire signature (iiay), and reading must follow the same
    // order.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

// Children travel as variants, each holding a layout: (ia{sv}av).
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayout &layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The array is typed as variants even when it is empty, so the signature stays av.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout &child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayout &layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    // Cleared first so a reused layout keeps no earlier children.
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child is unwrapped from its variant and demarshalled again as a layout,
        // recursively.
        layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    // The data is an opaque variant, streamed through as received.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// Both the bus name and the interface name of the tray's watcher.
constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
constexpr const char *watcherPath = "/StatusNotifierWatcher";
// How long a RegisterStatusNotifierItem call may take before it counts as failed.
constexpr int registrationTimeoutMs = 5000;
// The wait between a drop and the registration that answers it.
constexpr int reregistrationDelayMs = 500;
// The most re-registrations that dropped() allows within any 60 seconds.
constexpr qsizetype reregistrationsPerMinute = 3;
// How long withdrawHostMenu keeps the status at Passive.
constexpr int passiveMs = 100;

void registerWireTypes()
{
    // A function-local static, so the registrations run once per process on the first item built,
    // under the language's thread-safe static initialisation.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<QList<DBusMenuLayout>>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEvents>();
        return true;
    }();
    Q_UNUSED(registered);
}

SniPixmaps pixmapsOf(const QIcon &icon)
{
    SniPixmaps pixmaps;
    // Each listed side gets its own pixmap.
    for (const int side : {16, 22, 24, 32, 44, 48}) {
        const QImage image =
            icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32).scaled(side, side);
        SniPixmap pixmap{image.width(), image.height(), {}};
        // 4 bytes per ARGB32 pixel; for example, 22×22 gives 1936 bytes.
        pixmap.data.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(pixmap.data.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

std::optional<QPoint> clickAt(int x, int y)
{
    // (0, 0) is read as no click position, so a click at the screen's very corner is also reported
    // as none.
    if (x == 0 && y == 0)
        return std::nullopt;
    return QPoint(x, y);
}

QVariantMap entryProperties(const StatusNotifierItem::MenuEntry &entry, const QStringList &wanted)
{
    QVariantMap properties;
    if (entry.separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        // Mnemonics are marked by underscores; ours has none.
        QString label = entry.label;
        // A literal underscore is doubled on a copy of the label, so "my_app" shows as written
        // instead of marking "a" as a mnemonic.
        properties.insert(QStringLiteral("label"), label.replace(QLatin1Char('_'), QStringLiteral("__")));
    }
    // An empty request keeps every property; otherwise only the requested keys survive, so asking
    // a separator for {"label"} returns an empty map.
    if (!wanted.isEmpty()) {
        for (auto it = properties.begin(); it != properties.end();)
            it = wanted.contains(it.key()) ? std::next(it) : properties.erase(it);
    }
    return properties;
}

} // namespace

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class StatusNotifierItemAdaptor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem &item)
        : m_item(item)
    {
    }

    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    // Id, title and status are read live from the item, so a change shows on the next property
    // read.
    [[nodiscard]] QString id() const { return m_item.m_id; }
    [[nodiscard]] QString title() const { return m_item.m_title; }
    [[nodiscard]] QString status() const { return m_item.m_status; }
    // 0: no window is tied to the item.
    [[nodiscard]] int windowId() const { return 0; }
    [[nodiscard]] QString emptyName() const { return {}; }
    [[nodiscard]] SniPixmaps iconPixmap() const { return m_pixmaps; }
    [[nodiscard]] SniPixmaps noPixmaps() const { return {}; }
    // The title doubles as the tooltip, with no icon and no body text.
    [[nodiscard]] SniToolTip toolTip() const { return {QString(), {}, m_item.m_title, QString()}; }
    // A click is ours to answer: the menu is for the right click.
    [[nodiscard]] bool itemIsMenu() const { return false; }
    // Points hosts at the menu adaptor exported at menuPath.
    [[nodiscard]] QDBusObjectPath menu() const { return QDBusObjectPath(QLatin1String(StatusNotifierItem::menuPath)); }

    // The pixmaps are computed once here, not on each IconPixmap read.
    void setIcon(const QIcon &icon) { m_pixmaps = pixmapsOf(icon); }

public Q_SLOTS:
    // Coordinates pass through clickAt, so (0, 0) reaches listeners as no point.
    void Activate(int x, int y) { Q_EMIT m_item.activated(clickAt(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT m_item.secondaryActivated(clickAt(x, y)); }
    // Only hosts that ignore the menu ask for it this way.
    void ContextMenu(int, int) {}
    void Scroll(int, const QString &) {}
    void ProvideXdgActivationToken(const QString &token) { Q_EMIT m_item.activationTokenProvided(token); }

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    // Emitted by the item's setStatus, carrying the new status.
    void NewStatus(const QString &status);

private:
    StatusNotifierItem &m_item;
    SniPixmaps m_pixmaps;
};

// com.canonical.dbusmenu at /MenuBar: one flat level under the root.
class DBusMenuAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(StatusNotifierItem &item)
        : m_item(item)
    {
    }

    [[nodiscard]] uint version() const { return 3; }
    [[nodiscard]] QString textDirection() const { return QStringLiteral("ltr"); }
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }

    // Announces the current revision with parent 0: the whole menu changed.
    void changed() { Q_EMIT LayoutUpdated(m_item.m_menuRevision, 0); }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout)
    {
        layout = {};
        layout.id = parentId;
        // Only the root has children: entries sit one level deep, so any depth other than 0 (−1
        // included) lists them all, each with no children of its own.
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            if (recursionDepth != 0) {
                for (const StatusNotifierItem::MenuEntry &entry : m_item.m_menu)
                    layout.children.append({entry.id, entryProperties(entry, propertyNames), {}});
            }
        } else if (const StatusNotifierItem::MenuEntry *entry = find(parentId)) {
            // A non-root id returns that entry alone; an unknown id still gets an answer, with
            // empty properties.
            layout.properties = entryProperties(*entry, propertyNames);
        }
        // setMenu bumps this revision, so a host can tell this layout from an older one.
        return m_item.m_menuRevision;
    }

    DBusMenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        DBusMenuItemPropertiesList items;
        for (const int id : ids) {
            // Unknown ids are left out of the reply, not answered with empty entries.
            if (const StatusNotifierItem::MenuEntry *entry = find(id))
                items.append({id, entryProperties(*entry, propertyNames)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        const StatusNotifierItem::MenuEntry *entry = find(id);
        // An unknown id, or a property the entry lacks, yields an empty variant.
        return QDBusVariant(entry ? entryProperties(*entry, {name}).value(name) : QVariant());
    }

    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (id == 0 && eventId == QLatin1String("opened")) {
            // The flag says whether the caller's bus connection belongs to gnome-shell; a call
            // that did not come over the bus counts as not.
            Q_EMIT m_item.hostMenuOpened(calledFromDBus() && m_item.isGnomeShell(message().service()));
            return;
        }
        if (id == 0 && eventId == QLatin1String("closed")) {
            Q_EMIT m_item.hostMenuClosed();
            return;
        }
        // Clicks on the root or on unknown ids are ignored.
        if (eventId == QLatin1String("clicked") && find(id))
            // Once the host's call has been answered: the entry may end the app.
            QMetaObject::invokeMethod(&m_item, [item = &m_item, id] { Q_EMIT item->menuEntryTriggered(id); },
                                      Qt::QueuedConnection);
    }

    QList<int> EventGroup(const DBusMenuEvents &events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent &event : events) {
            // Ids that are neither the root nor a known entry are handed back as unknown; every
            // other event goes through Event, so the root's opened and closed events work here
            // too.
            if (event.id != 0 && !find(event.id))
                unknown.append(event.id);
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // Nothing is built lazily: the layout never needs an update here.
    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &unknown)
    {
        // No entry needs preparing, so the list of ids to update is always empty; only unknown ids
        // are reported.
        unknown.clear();
        for (const int id : ids)
            if (id != 0 && !find(id))
                unknown.append(id);
        return {};
    }

Q_SIGNALS:
    void LayoutUpdated(uint revision, int parent);

private:
    const StatusNotifierItem::MenuEntry *find(int id) const
    {
        for (const StatusNotifierItem::MenuEntry &entry : m_item.m_menu)
            if (entry.id == id && id != 0)
                return &entry;
        return nullptr;
    }

    StatusNotifierItem &m_item;
};

namespace {

// Both adaptors hang off the item, found by type.
template<typename Adaptor>
Adaptor *adaptorOf(QObject *item)
{
    // Direct children only, so adaptors of nested objects never match; the result is null when no
    // adaptor of that type is attached.
    return item->findChild<Adaptor *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &title, const QIcon &icon,
                                       QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_id(id)
    , m_title(title)
    , m_icon(icon)
{
    // QtDBus must know the wire types before objects that use them are exported.
    registerWireTypes();
    // Known to the tray by our connection's own name. A well-known name of its own would be watched by GNOME's
    // tray extension, which then drops what it read of the item when the name appears, and loses the icon.
    m_serviceName = m_bus.baseService();

    auto *itemAdaptor = new StatusNotifierItemAdaptor(*this);
    // Parenting makes the item delete both adaptors, and it is what lets adaptorOf find them.
    itemAdaptor->setParent(this);
    // The icon's pixmaps are built once, at construction.
    itemAdaptor->setIcon(icon);
    auto *menuAdaptor = new DBusMenuAdaptor(*this);
    menuAdaptor->setParent(this);
    constexpr QDBusConnection::RegisterOptions exported =
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
    if (!m_bus.registerObject(QLatin1String(itemPath), itemAdaptor, exported)
        || !m_bus.registerObject(QLatin1String(menuPath), menuAdaptor, exported)) {
        Log::write(QStringLiteral("❌ The tray icon could not be put on the session bus: %1")
                       .arg(m_bus.lastError().message()));
        // On failure no watch, drop listener or registration is set up, so the item never reaches
        // a tray.
        return;
    }

    // A tray that restarts brings a new watcher, which knows nothing of the items the old one had.
    m_watcherWatcher = std::make_unique<QDBusServiceWatcher>(QLatin1String(watcherService), m_bus,
                                                             QDBusServiceWatcher::WatchForRegistration);
    // Every watcher that appears gets a fresh registration.
    connect(m_watcherWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
    // GNOME's tray extension may find the item on the bus by itself as it starts, then drop it when the
    // item's own registration comes: registered again, it stays.
    m_listensForDrops = m_bus.connect(QLatin1String(watcherService), QLatin1String(watcherPath),
                                      QLatin1String(watcherService), QStringLiteral("StatusNotifierItemUnregistered"),
                                      this, SLOT(dropped(QString)));
    // m_age is the clock by which dropped() measures its one-minute window.
    m_age.start();
    // Registers with a watcher that is already running.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    m_watcherWatcher.reset();
    if (m_listensForDrops)
        m_bus.disconnect(QLatin1String(watcherService), QLatin1String(watcherPath), QLatin1String(watcherService),
                         QStringLiteral("StatusNotifierItemUnregistered"), this, SLOT(dropped(QString)));
    // Both paths are unregistered, whether or not the constructor exported them.
    m_bus.unregisterObject(QLatin1String(itemPath));
    m_bus.unregisterObject(QLatin1String(menuPath));
}

void StatusNotifierItem::setMenu(QList<MenuEntry> entries)
{
    m_menu = std::move(entries);
    // Bumped before the announcement, so LayoutUpdated carries the revision that GetLayout now
    // returns.
    ++m_menuRevision;
    // Without a menu adaptor nothing is announced, but later reads still see the new entries.
    if (auto *adaptor = adaptorOf<DBusMenuAdaptor>(this))
        adaptor->changed();
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(watcherService), QLatin1String(watcherPath),
                                                       QLatin1String(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call.setArguments({m_serviceName});
    // Not auto-started: with no tray running the call fails, and registration waits for a watcher
    // to appear.
    call.setAutoStartService(false);
    // The call is asynchronous, so a slow watcher never blocks the event loop; the watcher object
    // deletes itself once answered.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, registrationTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        // A refusal is only logged; the next try comes from a new watcher or a reported drop.
        if (reply->isError())
            Log::write(QStringLiteral("⚠️ The tray did not take the icon: %1").arg(reply->error().message()));
    });
}

void StatusNotifierItem::withdrawHostMenu()
{
    // Works only from Active, so a second call inside the 100 ms window is ignored and the timer
    // never restores a status that was not Active.
    if (m_status != QLatin1String("Active"))
        return;
    setStatus(QStringLiteral("Passive"));
    // Long enough for the tray to have seen it; short enough not to be seen as the icon going.
    QTimer::singleShot(passiveMs, this, [this] { setStatus(QStringLiteral("Active")); });
}

void StatusNotifierItem::setStatus(const QString &status)
{
    m_status = status;
    // Hosts learn of the change only through this signal.
    if (auto *adaptor = adaptorOf<StatusNotifierItemAdaptor>(this))
        Q_EMIT adaptor->NewStatus(status);
}

bool StatusNotifierItem::isGnomeShell(const QString &connection)
{
    // Answers are cached per bus connection name, so /proc is read at most once for each caller.
    if (const auto known = m_shellConnections.constFind(connection); known != m_shellConnections.cend())
        return *known;
    bool shell = false;
    if (QDBusConnectionInterface *bus = m_bus.interface()) {
        // The bus daemon gives the caller's pid and /proc gives its process name; any failure
        // along the way counts as not the shell.
        const QDBusReply<uint> pid = bus->servicePid(connection);
        if (pid.isValid()) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
            shell = comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "gnome-shell";
        }
    }
    m_shellConnections.insert(connection, shell);
    return shell;
}

void StatusNotifierItem::dropped(const QString &item)
{
    // Watchers name an item by the name it registered, or by that and its path.
    if (item != m_serviceName && !item.startsWith(m_serviceName + QLatin1Char('@'))
        && !item.startsWith(m_serviceName + QLatin1Char('/')))
        return;
    const qint64 now = m_age.elapsed();
    // Keeps only the drops of the last 60 seconds: with drops at 10 s, 30 s and 50 s, a fourth at
    // 65 s is refused, but one at 71 s is allowed because the drop at 10 s has aged out.
    m_reregistrations.removeIf([now](qint64 at) { return now - at > 60000; });
    if (m_reregistrations.size() >= reregistrationsPerMinute)
        return;
    m_reregistrations.append(now);
    Log::write(u"🔄 The tray dropped the icon: registering it again");
    // The timer is tied to this item, so it is cancelled if the item is destroyed first.
    QTimer::singleShot(reregistrationDelayMs, this, &StatusNotifierItem::registerWithWatcher);
}

#include "StatusNotifierItem.moc"
