// What the user is told through desktop notifications about the ports, and when.
#include "core/Clock.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortOwners.h"
#include "scanner/PortScanner.h"
#include "stores/Preferences.h"
#include "stores/QuietRules.h"
#include "stores/WatchedPorts.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include <QCoroSignal>

#include <algorithm>
#include <utility>

namespace {

const QString portCategory = QStringLiteral("PORT_NOTIFICATION");
const QString portsCategory = QStringLiteral("PORTS_NOTIFICATION");

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The longest the opened-port notifications of a scan wait for the owners of its ports: the engine's deadline
// and a margin.
constexpr std::chrono::seconds ownersWait{5};

// lsof cuts a command to nine characters ("docker-pr"); the program's own name is whole.
QString commandName(const PortInfo &port, const QString &program)
{
    constexpr qsizetype lsofWidth = 9;
    if (port.command.size() == lsofWidth && program.size() > lsofWidth && program.startsWith(port.command))
        return program;
    return PortInfo::shownCommand(port.command);
}

// "{command} (PID {pid})"; another user's listener whose process /proc hides has neither; a named container's
// port, the container.
QString processText(const PortInfo &port, const PortOwner &owner, const QString &program)
{
    if (owner.kind == PortOwner::Kind::Container && !owner.name.isEmpty()) {
        return owner.image.isEmpty() ? QStringLiteral("Container %1").arg(owner.name)
                                     : QStringLiteral("Container %1 (%2)").arg(owner.name, owner.image);
    }
    const QString command = commandName(port, program);
    return port.pid > 0 ? QStringLiteral("%1 (PID %2)").arg(command, QString::number(port.pid))
                        : QStringLiteral("%1 (PID hidden)").arg(command);
}

// Every notification is new to the desktop: none replaces another.
NotificationRequest makeRequest(QString title, QString body, QString category = {}, QVariantMap payload = {})
{
    return NotificationRequest{newIdentifier(), std::move(title), std::move(body), std::move(category),
                               std::move(payload)};
}

NotificationRequest openedRequest(const PortInfo &port, const QString &title, const QString &text)
{
    // The port and its socket name the row "Kill" stops: a pid of 0 names no one.
    QVariantMap payload{{QStringLiteral("pid"), port.pid},
                        {QStringLiteral("port"), port.port},
                        {QStringLiteral("socket"), port.socketInode},
                        {QStringLiteral("command"), port.command}};
    // Kept in the app with the notification: "Kill" hours later must still find the same process.
    if (port.startTime)
        payload.insert(QStringLiteral("startTime"), *port.startTime);
    return makeRequest(title, QStringLiteral("%1 is listening on port %2").arg(text, QString::number(port.port)),
                       portCategory, std::move(payload));
}

// The ports of one scan past the first few, in one notification whose "View" opens the panel on the first.
NotificationRequest summaryRequest(const QList<PortInfo> &ports, const QString &title)
{
    return makeRequest(title,
                       ports.size() == 1 ? QStringLiteral("1 more port is listening")
                                         : QStringLiteral("%1 more ports are listening").arg(ports.size()),
                       portsCategory,
                       {{QStringLiteral("pid"), ports.first().pid}, {QStringLiteral("port"), ports.first().port}});
}

// Each port of an opened-port notification is logged as notified.
PortNotifier::Delivery openedDelivery(const QList<qint64> &ports)
{
    PortNotifier::Delivery delivery{{}, QStringLiteral("❌ Failed to send notification: "), true};
    for (const qint64 port : ports)
        delivery.sent.append(QStringLiteral("✅ Notification sent for port %1").arg(port));
    return delivery;
}

} // namespace

PortNotifier::PortNotifier(NotificationCenter &notifications, const Preferences &preferences, PortScanner &scanner,
                           PortOwners &owners, UsageReporter &usage, QObject *parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_preferences(preferences)
    , m_scanner(scanner)
    , m_owners(owners)
    , m_usage(usage)
{
    registerNotificationCategory();
}

void PortNotifier::setNotificationsEnabled(bool enabled)
{
    setNotificationsEnabled(enabled, UsageReport::Send);
}

void PortNotifier::setNotificationsEnabled(bool enabled, UsageReport report)
{
    if (m_notificationsEnabled != enabled) {
        m_notificationsEnabled = enabled;
        Q_EMIT notificationsEnabledChanged();
    }
    Log::write(enabled ? u"🔔 Notifications enabled" : u"🔔 Notifications disabled");
    if (enabled) {
        Log::write(u"🔄 Reset to first-scan mode - will establish new baseline without notifications");
        m_scanner.resetBaseline();
    }
    if (report == UsageReport::Send)
        m_usage.updateLastSeen(std::nullopt, enabled, std::nullopt);
}

QString PortNotifier::notificationTitle(const QString &event) const
{
    // Used as stored: not trimmed.
    const QString userName = m_preferences.string(PreferenceKey::UserName);
    return userName.isEmpty() ? event : event + QStringLiteral(", ") + userName;
}

void PortNotifier::registerNotificationCategory()
{
    runRegisterNotificationCategory();
}

QCoro::Task<> PortNotifier::runRegisterNotificationCategory()
{
    const NotificationCenter::Authorization answer = co_await m_notifications.registerPortCategory();
    if (answer.error)
        Log::write(QStringLiteral("❌ Notification permission error: ") + *answer.error);
    else
        Log::write(QStringLiteral("🔔 Notifications permission granted: ") + (answer.granted ? "true" : "false"));
}

bool PortNotifier::isQuiet(const PortInfo &port) const
{
    return QuietRules::fromStored(m_preferences.value(PreferenceKey::QuietRules))
        .silences(port.command, m_scanner.processDetails().value(processKey(port)).program, port.port);
}

bool PortNotifier::isWatched(qint64 port) const
{
    return WatchedPorts::fromStored(m_preferences.value(PreferenceKey::WatchedPorts)).contains(port);
}

void PortNotifier::sendPortOpenedNotification(PortInfo port)
{
    sendPortsOpenedNotifications({std::move(port)});
}

QString PortNotifier::describe(const PortInfo &port) const
{
    return processText(port, m_owners.ownerOf(port),
                       m_scanner.processDetails().value(processKey(port)).program);
}

void PortNotifier::sendPortsOpenedNotifications(const QList<PortInfo> &ports)
{
    if (!m_notificationsEnabled)
        return;
    // Only a port a container may stand behind waits for its owner; the rest are told at once.
    const bool mayBeContainers = std::any_of(ports.cbegin(), ports.cend(), [](const PortInfo &port) {
        return port.pid <= 0 || mayBeContainerProxy(port.command);
    });
    if (mayBeContainers && m_owners.isBusy())
        sendOnceOwnersKnown(ports);
    else
        sendOpened(ports);
}

QCoro::Task<> PortNotifier::sendOnceOwnersKnown(QList<PortInfo> ports)
{
    // A container's port is told as the container's, so the notification waits for who holds it.
    QPointer<PortNotifier> self(this);
    const auto until = std::chrono::steady_clock::now() + ownersWait;
    while (self && m_owners.isBusy() && std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        co_await qCoro(&m_owners, &PortOwners::idle, std::max(left, std::chrono::milliseconds(1)));
    }
    if (self && m_notificationsEnabled)
        sendOpened(ports);
}

void PortNotifier::sendOpened(const QList<PortInfo> &ports)
{
    QList<PortInfo> rest;
    qsizetype shown = 0;
    QSet<std::pair<QString, qint64>> containers; // Docker runs a proxy per family: one notification a port
    for (const PortInfo &port : ports) {
        const PortOwner owner = m_owners.ownerOf(port);
        if (owner.kind == PortOwner::Kind::Container && !owner.containerId.isEmpty()) {
            const std::pair<QString, qint64> published{owner.containerId, port.port};
            if (containers.contains(published))
                continue;
            containers.insert(published);
        }
        // A watched port that listens again is what the user asked to hear of, quiet rule or not.
        if (isQuiet(port) && !isWatched(port.port)) {
            Log::write(QStringLiteral("🔕 No notification for port %1 (%2): a quiet rule holds")
                           .arg(QString::number(port.port), port.command));
        } else if (shown < openedNotificationsPerScan) {
            ++shown;
            post(openedRequest(port, notificationTitle(QStringLiteral("Port Opened")), describe(port)),
                 openedDelivery({port.port}));
        } else {
            rest.append(port);
        }
    }
    // A process that opens hundreds of listeners at once must not flood the desktop with as many notifications.
    if (!rest.isEmpty()) {
        QList<qint64> numbers;
        for (const PortInfo &port : std::as_const(rest))
            numbers.append(port.port);
        post(summaryRequest(rest, notificationTitle(QStringLiteral("Ports Opened"))), openedDelivery(numbers));
    }
}

QCoro::Task<> PortNotifier::post(NotificationRequest request, Delivery delivery)
{
    QPointer<PortNotifier> self(this);
    const int status = co_await m_notifications.authorizationStatus();
    if (!self)
        co_return;
    if (status != NotificationCenter::Authorized) {
        if (delivery.reportUnauthorized)
            Log::write(QStringLiteral("⚠️ Notifications not authorized. Current status: %1").arg(status));
        co_return;
    }
    const std::optional<QString> error = co_await m_notifications.add(request);
    if (error) {
        Log::write(delivery.failed + *error);
        co_return;
    }
    for (const QString &line : std::as_const(delivery.sent))
        Log::write(line);
}

void PortNotifier::sendPortKilledNotification(PortInfo port)
{
    if (!m_notificationsEnabled)
        return;
    const PortOwner owner = m_owners.ownerOf(port);
    const bool container = owner.kind == PortOwner::Kind::Container && !owner.name.isEmpty();
    const QString body = (container ? QStringLiteral("%1 on port %2 has been stopped")
                                    : QStringLiteral("%1 on port %2 has been terminated"))
                             .arg(describe(port), QString::number(port.port));
    post(makeRequest(notificationTitle(QStringLiteral("Port Killed")), body),
         {{QStringLiteral("✅ Kill notification sent for port %1").arg(port.port)},
          QStringLiteral("❌ Failed to send kill notification: "),
          false});
}

void PortNotifier::sendPortStillInUseNotification(const PortInfo &port, const PortHolder &holder)
{
    if (!m_notificationsEnabled)
        return;
    QString body;
    if (holder.pid > 0) {
        body = QStringLiteral("%1 (PID %2) is listening on port %3 again")
                   .arg(holder.command, QString::number(holder.pid), QString::number(port.port));
        if (holder.parentCommand)
            body += QStringLiteral(", restarted by ") + *holder.parentCommand;
    } else {
        // Another user's process: /proc does not say which.
        body = QStringLiteral("A process of %1 is listening on port %2 again")
                   .arg(holder.userName, QString::number(port.port));
    }
    post(makeRequest(notificationTitle(QStringLiteral("Port Still in Use")), body, portsCategory,
                     {{QStringLiteral("pid"), holder.pid}, {QStringLiteral("port"), port.port}}),
         {{QStringLiteral("✅ Still-in-use notification sent for port %1").arg(port.port)},
          QStringLiteral("❌ Failed to send still-in-use notification: "),
          false});
}

void PortNotifier::noteStopping(qint64 pid)
{
    // Pid 0 stands for every listener /proc hides: their stops are noted by port.
    if (pid > 0)
        m_stopping.insert(pid, m_scanner.clock().steadyNow());
}

void PortNotifier::noteStoppingPort(qint64 port)
{
    m_stoppingPorts.insert(port, m_scanner.clock().steadyNow());
}

bool PortNotifier::stoppedByUs(const PortInfo &port)
{
    const auto now = m_scanner.clock().steadyNow();
    for (auto stop = m_stopping.begin(); stop != m_stopping.end();)
        stop = now - stop.value() > ownStopWindow ? m_stopping.erase(stop) : std::next(stop);
    for (auto stop = m_stoppingPorts.begin(); stop != m_stoppingPorts.end();)
        stop = now - stop.value() > ownStopWindow ? m_stoppingPorts.erase(stop) : std::next(stop);
    return port.pid > 0 ? m_stopping.contains(port.pid) : m_stoppingPorts.contains(port.port);
}

void PortNotifier::sendPortsClosedNotifications(const QList<PortInfo> &ports)
{
    if (!m_notificationsEnabled)
        return;
    for (const PortInfo &port : ports) {
        if (!isWatched(port.port))
            continue;
        if (stoppedByUs(port)) {
            Log::write(QStringLiteral("🔕 No notification for watched port %1 (%2): Kestrum stopped it")
                           .arg(QString::number(port.port), port.command));
            continue;
        }
        const QString body =
            QStringLiteral("%1 stopped listening on port %2").arg(describe(port), QString::number(port.port));
        post(makeRequest(notificationTitle(QStringLiteral("Port Closed")), body),
             {{QStringLiteral("✅ Closed-port notification sent for port %1").arg(port.port)},
              QStringLiteral("❌ Failed to send closed-port notification: "),
              true});
    }
}
