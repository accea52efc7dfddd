/*
 * Sends desktop notifications over the freedesktop service on D-Bus and turns the server's action
 * signals back into payloads. The constructor watches which unique bus name owns the service and
 * subscribes to its ActionInvoked and NotificationClosed signals. add() sends Notify and remembers
 * each returned id with its payload, in a bounded table. Incoming signals count only when they
 * come from the current owner and name a remembered id. Every method call goes through call(),
 * which awaits the reply without blocking.
 */
#include "platform/FreedesktopNotifications.h"

#include "core/Log.h"
#include "core/SignalAwait.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Servers that never report a close would otherwise make the payload table grow for ever.
constexpr qsizetype maxPayloads = 256;

// The three characters body markup gives meaning to, as entities; quotes need none there.
QString escapedMarkup(const QString &text)
{
    // Example: "A & <b>" becomes "A &amp; &lt;b&gt;".
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject *parent)
    : NotificationCenter(parent)
    , m_connection(std::move(connection))
{
    // Without a bus nothing is watched or subscribed to; call() then answers every request with a
    // Disconnected error.
    if (!m_connection.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(service, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // The owner is empty when the service disappears. isFromServer then rejects every
                // signal until a new server claims the name.
                m_serverOwner = newOwner;
                // Clearing this makes the next add() ask the new server for its capabilities
                // again.
                m_bodyMarkup.reset();
                // Ids are the old server's: a new one will not answer for them.
                m_payloads.clear();
                m_payloadOrder.clear();
            });
    // These subscriptions match only by well-known name, so the slots check the sender's unique
    // name themselves.
    m_connection.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_connection.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint, QDBusMessage)));

    // The watcher only reports changes, so the current owner is asked for once at startup.
    QDBusMessage ownerQuery = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ownerQuery << service;
    // The coroutine is started at once and left running. The guard covers this object being
    // destroyed while it waits. An owner set meanwhile by the watcher is newer, so it is kept.
    [](FreedesktopNotifications *self, QDBusMessage query) -> QCoro::Task<> {
        QPointer<FreedesktopNotifications> guard(self);
        const QDBusMessage reply = co_await self->call(query);
        if (guard && reply.type() == QDBusMessage::ReplyMessage && guard->m_serverOwner.isEmpty())
            guard->m_serverOwner = reply.arguments().value(0).toString();
    }(this, ownerQuery);
}

QDBusMessage FreedesktopNotifications::methodCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

QCoro::Task<QDBusMessage> FreedesktopNotifications::call(QDBusMessage message)
{
    if (!m_connection.isConnected())
        co_return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("no D-Bus session bus"));
    QDBusPendingCall pending = m_connection.asyncCall(message);
    // A call already answered never emits finished, so the await happens only when the call is
    // still pending.
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished())
        co_await nextSignal(&watcher, &QDBusPendingCallWatcher::finished);
    co_return pending.reply();
}

QCoro::Task<NotificationCenter::Authorization> FreedesktopNotifications::registerPortCategory()
{
    // The service has no categories: the two actions travel with each notification. What is left to
    // check is that a server is there and whether it shows actions.
    if (!m_connection.isConnected()) {
        co_return Authorization{false, QStringLiteral("no D-Bus session bus (%1)").arg(m_connection.lastError().message())};
    }
    const QDBusMessage reply = co_await call(methodCall(QStringLiteral("GetCapabilities")));
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return Authorization{false, std::nullopt};
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    // The markup capability is cached here so add() can skip asking for it.
    m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
    Log::write(QStringLiteral("🔔 Notification server supports actions: %1")
                   .arg(capabilities.contains(QStringLiteral("actions")) ? "true" : "false"));
    co_return Authorization{true, std::nullopt};
}

QCoro::Task<int> FreedesktopNotifications::authorizationStatus()
{
    const QDBusMessage reply = co_await call(methodCall(QStringLiteral("GetCapabilities")));
    // Any answer from the server counts as authorized. A missing server or a bus error counts as
    // denied.
    co_return reply.type() == QDBusMessage::ReplyMessage ? Authorized : Denied;
}

QCoro::Task<std::optional<QString>> FreedesktopNotifications::add(NotificationRequest request)
{
    QStringList actions;
    if (request.category == QStringLiteral("PORT_NOTIFICATION")) {
        // Actions are pairs of key and label. An unknown category gets no buttons.
        actions = {QStringLiteral("VIEW_ACTION"), QStringLiteral("View"), QStringLiteral("KILL_ACTION"),
                   QStringLiteral("Kill")};
    } else if (request.category == QStringLiteral("PORTS_NOTIFICATION")) {
        actions = {QStringLiteral("VIEW_ACTION"), QStringLiteral("View")};
    }
    QPointer<FreedesktopNotifications> self(this);
    if (!m_bodyMarkup) {
        const QDBusMessage capabilities = co_await call(methodCall(QStringLiteral("GetCapabilities")));
        // The object may have been destroyed during the await. In that case nothing of it is
        // touched, and an error string is returned.
        if (!self)
            co_return QStringLiteral("notifications gone");
        if (capabilities.type() == QDBusMessage::ReplyMessage)
            m_bodyMarkup = capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    }
    // A server that reads markup in bodies would take a name's "&" or "<" for it; an unknown one is assumed to.
    const QString body = m_bodyMarkup.value_or(true) ? escapedMarkup(request.body) : request.body;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kestrum")}};
    QDBusMessage notify = methodCall(QStringLiteral("Notify"));
    // The arguments are: app name, replaces-id 0 (a new notification), no app icon, summary, body,
    // actions, hints, and a timeout of -1, which leaves expiry to the server.
    notify << QStringLiteral("Kestrum") << uint(0) << QString() << request.title << body << actions << hints
           << int(-1);

    const QDBusMessage reply = co_await call(notify);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    // Notifications with no payload are not remembered, so actions on them are ignored.
    if (self && !request.payload.isEmpty()) {
        // When the owner is still unknown, the reply's sender stands in for it.
        if (m_serverOwner.isEmpty())
            m_serverOwner = reply.service();
        remember(reply.arguments().value(0).toUInt(), request.payload);
    }
    co_return std::nullopt;
}

bool FreedesktopNotifications::isFromServer(const QDBusMessage &message) const
{
    return !m_serverOwner.isEmpty() && message.service() == m_serverOwner;
}

void FreedesktopNotifications::remember(uint id, const QVariantMap &payload)
{
    // A repeated id keeps its original place in the order. Example: once 257 ids are held, the
    // oldest one and its payload are dropped.
    if (!m_payloads.contains(id))
        m_payloadOrder.append(id);
    m_payloads.insert(id, payload);
    while (m_payloadOrder.size() > maxPayloads)
        m_payloads.remove(m_payloadOrder.takeFirst());
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    // Only the notification server may answer, and only for notifications this app showed.
    if (!isFromServer(message) || !m_payloads.contains(id))
        return;
    // The server sends the key from the action pair, such as "KILL_ACTION", not its label.
    Q_EMIT responseReceived(action, m_payloads.value(id));
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (!isFromServer(message))
        return;
    // A close for an id that was never remembered changes nothing.
    m_payloads.remove(id);
    m_payloadOrder.removeOne(id);
}
