#include "app/TrayHost.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr const char *propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char *hostProperty = "IsStatusNotifierHostRegistered";
constexpr const char *hostSignal = "StatusNotifierHostRegistered";
// A watcher that does not answer within this is taken as no tray; the launch waits for it once.
constexpr int hostQueryTimeoutMs = 1000;

QDBusMessage hostQuery()
{
    QDBusMessage query = QDBusMessage::createMethodCall(QLatin1String(TrayHost::watcherService),
                                                        QLatin1String(TrayHost::watcherPath),
                                                        QLatin1String(propertiesInterface), QStringLiteral("Get"));
    query.setArguments({QLatin1String(TrayHost::watcherService), QLatin1String(hostProperty)});
    // Starting a watcher on demand would not bring a tray with it.
    query.setAutoStartService(false);
    return query;
}

bool hostRegistered(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

quint32 internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

TrayHost::TrayHost(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (xcb_connection_t *connection = xConnection()) {
        // The screen Qt connected to, as DISPLAY names it.
        int screen = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        std::free(host);
        m_managerAtom = internAtom(connection, QByteArrayLiteral("MANAGER"));
        m_selectionAtom = internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    }
}

TrayHost::~TrayHost()
{
    stop();
}

void TrayHost::watch()
{
    if (m_announced)
        return;
    if (m_bus.isConnected()) {
        m_serviceWatcher = std::make_unique<QDBusServiceWatcher>(QLatin1String(watcherService), m_bus,
                                                                 QDBusServiceWatcher::WatchForRegistration);
        connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this, &TrayHost::askBus);
        // A watcher may come before its host (KDE starts the watcher, the panel brings the host).
        m_listensForHost = m_bus.connect(QLatin1String(watcherService), QLatin1String(watcherPath),
                                         QLatin1String(watcherService), QLatin1String(hostSignal), this,
                                         SLOT(askBus()));
    }
    // Qt listens to the root window's structure events, which carry the MANAGER message a new X tray sends.
    if (m_managerAtom && m_selectionAtom) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filtersX = true;
    }
}

bool TrayHost::isPresent()
{
    if (m_bus.isConnected() && hostRegistered(m_bus.call(hostQuery(), QDBus::Block, hostQueryTimeoutMs)))
        return true;
    return xTrayOwned();
}

void TrayHost::askBus()
{
    if (m_announced)
        return;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuery(), hostQueryTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (hostRegistered(call->reply()))
            announce();
        else
            Log::write(u"ℹ️ A tray watcher is on the session bus, without a tray yet");
    });
}

bool TrayHost::xTrayOwned() const
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !m_selectionAtom)
        return false;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selectionAtom), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool TrayHost::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format == 32 && client->type == m_managerAtom && client->data.data32[1] == m_selectionAtom)
        // Once Qt has seen the message too: its own tray tracking learns of the new manager from it.
        QTimer::singleShot(0, this, &TrayHost::announce);
    return false;
}

void TrayHost::announce()
{
    if (m_announced)
        return;
    m_announced = true;
    stop();
    Q_EMIT appeared();
}

void TrayHost::stop()
{
    m_serviceWatcher.reset();
    if (m_listensForHost) {
        m_bus.disconnect(QLatin1String(watcherService), QLatin1String(watcherPath), QLatin1String(watcherService),
                         QLatin1String(hostSignal), this, SLOT(askBus()));
        m_listensForHost = false;
    }
    if (m_filtersX) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        m_filtersX = false;
    }
}
