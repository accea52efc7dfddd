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
constexpr const char *hostGoneSignal = "StatusNotifierHostUnregistered";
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

// The screen Qt connected to, as DISPLAY names it.
int xScreenNumber()
{
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

} // namespace

TrayHost::TrayHost(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (xcb_connection_t *connection = xConnection()) {
        m_managerAtom = internAtom(connection, QByteArrayLiteral("MANAGER"));
        m_selectionAtom = internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(xScreenNumber()));
    }
}

TrayHost::~TrayHost()
{
    stop();
}

void TrayHost::watch()
{
    if (m_bus.isConnected()) {
        m_serviceWatcher = std::make_unique<QDBusServiceWatcher>(QLatin1String(watcherService), m_bus,
                                                                 QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) {
                    if (!newOwner.isEmpty()) {
                        askBus();
                        return;
                    }
                    // A watcher that leaves the bus takes its tray with it; what it said before is stale.
                    ++m_busQuestion;
                    setBusTray(false);
                });
        // A watcher may come before its host (KDE starts the watcher, the panel brings the host), and its host
        // may go while it stays.
        for (const char *signal : {hostSignal, hostGoneSignal})
            m_listensForHost |= m_bus.connect(QLatin1String(watcherService), QLatin1String(watcherPath),
                                              QLatin1String(watcherService), QLatin1String(signal), this,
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
    // Answers to questions asked before this one are older than it.
    ++m_busQuestion;
    m_busTray = m_bus.isConnected() && hostRegistered(m_bus.call(hostQuery(), QDBus::Block, hostQueryTimeoutMs));
    m_xTray = followXTray() != XCB_WINDOW_NONE;
    m_present = m_busTray || m_xTray;
    return m_present;
}

bool TrayHost::desktopComposites()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    xcb_connection_t *connection = xConnection();
    if (!connection)
        return false;
    const quint32 selection = internAtom(connection, "_NET_WM_CM_S" + QByteArray::number(xScreenNumber()));
    if (!selection)
        return false;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void TrayHost::askBus()
{
    const quint64 question = ++m_busQuestion;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuery(), hostQueryTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (question != m_busQuestion)
            return;
        const bool registered = hostRegistered(call->reply());
        if (!registered && !m_busTray && !m_present)
            Log::write(u"ℹ️ A tray watcher is on the session bus, without a tray yet");
        setBusTray(registered);
    });
}

void TrayHost::setBusTray(bool present)
{
    m_busTray = present;
    tell();
}

quint32 TrayHost::followXTray()
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !m_selectionAtom)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selectionAtom), nullptr);
    xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    if (owner != XCB_WINDOW_NONE && owner != m_xTrayWindow) {
        // Its end comes as a DestroyNotify. The same mask Qt's own tray code selects on that window, so Qt's
        // events from it stay as they are; a window already gone answers with an error, and there is no tray.
        const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (xcb_generic_error_t *error = xcb_request_check(
                connection, xcb_change_window_attributes_checked(connection, owner, XCB_CW_EVENT_MASK, &mask))) {
            std::free(error);
            owner = XCB_WINDOW_NONE;
        }
    }
    m_xTrayWindow = owner;
    return owner;
}

void TrayHost::lookAtXTray()
{
    m_xTray = followXTray() != XCB_WINDOW_NONE;
    tell();
}

bool TrayHost::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        if (client->format == 32 && client->type == m_managerAtom && client->data.data32[1] == m_selectionAtom)
            // Once Qt has seen the message too: its own tray tracking learns of the new manager from it.
            QTimer::singleShot(0, this, &TrayHost::lookAtXTray);
        break;
    }
    case XCB_DESTROY_NOTIFY:
        // Once Qt has seen it too; another manager may have taken the selection meanwhile.
        if (m_xTrayWindow && static_cast<const xcb_destroy_notify_event_t *>(message)->window == m_xTrayWindow)
            QTimer::singleShot(0, this, &TrayHost::lookAtXTray);
        break;
    default:
        break;
    }
    return false;
}

void TrayHost::tell()
{
    const bool present = m_busTray || m_xTray;
    if (present == m_present)
        return;
    m_present = present;
    if (present)
        Q_EMIT appeared();
    else
        Q_EMIT disappeared();
}

void TrayHost::stop()
{
    m_serviceWatcher.reset();
    if (m_listensForHost) {
        for (const char *signal : {hostSignal, hostGoneSignal})
            m_bus.disconnect(QLatin1String(watcherService), QLatin1String(watcherPath), QLatin1String(watcherService),
                             QLatin1String(signal), this, SLOT(askBus()));
        m_listensForHost = false;
    }
    if (m_filtersX) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        m_filtersX = false;
    }
}
