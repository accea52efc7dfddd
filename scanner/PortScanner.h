#pragma once

#include "core/NotificationCenter.h"
#include "core/PortInfo.h"
#include "scanner/LsofRunner.h"
#include "scanner/PortListModel.h"
#include "scanner/ProcessDetails.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ChangeGate;
class Clock;
class Preferences;
class QUrl;
class UsageReporter;

// What the scanner is wired to. Left empty, each is the real one; tests bring their own.
struct PortScannerSetup
{
    QStringList lsofCandidates;               // the usual install locations
    NotificationCenter *notifications = nullptr; // none: nothing is shown
    UsageReporter *usage = nullptr;           // the app's shared usage reporter
    const Clock *clock = nullptr;             // the system clock
    Preferences *preferences = nullptr;       // the user's preferences
    std::function<void(const QUrl &)> openUrl; // the desktop's handler for the folder and the browser
    QString killProgram = QStringLiteral("/bin/kill"); // tests bring one that only records its arguments
    // Reuse the last listing while the kernel shows the same listening sockets. A scripted listing describes
    // sockets the kernel does not have, so the tests that bring one turn this off.
    bool useChangeGate = true;
    std::function<int()> openSockDiag; // the kernel's socket diagnostics; tests bring one that refuses
};

// The one live list of listening ports: scans on demand and on a timer, keeps the baseline and reports ports
// that open after it.
class PortScanner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PortListModel *ports READ portsModel NOTIFY portsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)
    Q_PROPERTY(QVariant portRange READ portRangeValue NOTIFY portRangeChanged)

public:
    static constexpr double gracePeriodSeconds = 3.0;

    explicit PortScanner(bool autoScan, double interval, PortScannerSetup setup = {}, QObject *parent = nullptr);
    ~PortScanner() override;

    [[nodiscard]] PortListModel *portsModel() { return &m_ports; }
    [[nodiscard]] const QList<PortInfo> &ports() const { return m_ports.ports(); }
    [[nodiscard]] bool isScanning() const { return m_isScanning; }
    [[nodiscard]] bool notificationsEnabled() const { return m_notificationsEnabled; }
    [[nodiscard]] std::optional<PortRange> portRange() const { return m_portRange; }
    [[nodiscard]] QVariant portRangeValue() const;

    [[nodiscard]] const QList<PortInfo> &previousPorts() const { return m_previousPorts; }
    [[nodiscard]] bool isFirstScan() const { return m_isFirstScan; }
    [[nodiscard]] bool isRunningScan() const { return m_isRunningScan; }
    [[nodiscard]] bool isAutoScanRunning() const { return m_autoScanTimer != nullptr; }
    [[nodiscard]] std::chrono::milliseconds autoScanInterval() const;
    [[nodiscard]] const QHash<QString, QDateTime> &recentlyNotified() const { return m_recentlyNotified; }
    [[nodiscard]] std::optional<QString> lsofPath() const { return m_lsofPath; }

    // One scan cycle. Callers start it and do not wait; an overlapping call is refused.
    QCoro::Task<> scanPorts();
    Q_INVOKABLE void startScan();

    Q_INVOKABLE void startAutoScan(double intervalSeconds);
    Q_INVOKABLE void stopAutoScan();
    void setNotificationsEnabled(bool enabled);
    // Launch applies the stored switch without telling usage tracking: the install tracking a few seconds
    // later is the launch's one report.
    enum class UsageReport { Send, Skip };
    void setNotificationsEnabled(bool enabled, UsageReport report);
    void setPortRange(std::optional<PortRange> range);
    // Off: lsof runs on every scan.
    void setChangeGateEnabled(bool enabled);
    [[nodiscard]] bool changeGateEnabled() const { return m_changeGate != nullptr; }

    void registerNotificationCategory();
    void sendPortOpenedNotification(PortInfo port);
    // The ports one scan found opened: each of the first few on its own, the rest together in one.
    void sendPortsOpenedNotifications(const QList<PortInfo> &ports);
    void sendPortKilledNotification(PortInfo port);
    // How many ports of one scan get a notification each before the rest are summed up in one.
    static constexpr qsizetype openedNotificationsPerScan = 3;

    // Stops the process: SIGTERM, a pause, SIGKILL if it is still there; then reports it and rescans.
    Q_INVOKABLE void killProcess(qint64 pid);
    // The same for a listed process: nothing is signalled once the pid no longer names the process that
    // started at `startTime` (it exited and the pid went to another program).
    void killProcess(qint64 pid, std::optional<quint64> startTime);
    [[nodiscard]] QCoro::Task<bool> isProcessAlive(qint64 pid);
    // Opens the process's working folder in the file browser.
    Q_INVOKABLE void openFolder(qint64 pid);
    [[nodiscard]] QCoro::Task<std::optional<QString>> findWorkingFolder(qint64 pid);
    // The port's page on this machine, through the desktop's URL handler.
    Q_INVOKABLE void openInBrowser(qint64 port);
    Q_INVOKABLE [[nodiscard]] static QString browserUrl(qint64 port);

    // A pid the kill and the folder lookup may act on: above 1, not this app, within the kernel's pid range.
    // Anything else /bin/kill would read as a group, wrap to 32 bits (4294967295 is -1, every process) or
    // turn on ourselves.
    [[nodiscard]] static bool isActionablePid(qint64 pid);

    static constexpr std::chrono::milliseconds killPause{800};

Q_SIGNALS:
    void portsChanged();
    void isScanningChanged();
    void notificationsEnabledChanged();
    void portRangeChanged();
    // A scan cycle that ran (not one refused for overlap) has ended.
    void scanFinished();
    // killProcess has signalled the process; what follows (counting, telling the user, the history) is the
    // app's to connect. portKilled follows for a process that was listed, with its port as listed.
    void processStopped(qint64 pid);
    void portKilled(const PortInfo &port);
    // killProcess has gone through all its steps.
    void killFinished(qint64 pid);
    // openFolder has opened the folder or given up.
    void openFolderFinished(qint64 pid);

private:
    void publish(const QList<PortInfo> &ports);
    // This scan's listing: the last one again when the gate shows nothing changed, else a fresh run.
    QCoro::Task<LsofOutput> listing();
    void setIsScanning(bool scanning);
    void endScan();
    void processScanResults(const QList<PortInfo> &ports);
    void detectChanges(const QList<PortInfo> &ports);
    QCoro::Task<> runKill(qint64 pid, std::optional<quint64> startTime);
    // Each port's start time: carried over from the list on screen, read for the ports new to it. Returns the
    // processes of the new ports whose details are still to be read.
    [[nodiscard]] QList<ProcessKey> carryOver(QList<PortInfo> &ports) const;
    // A quiet rule holds for the port: it is listed but raises no notification.
    [[nodiscard]] bool isQuiet(const PortInfo &port) const;
    QCoro::Task<> runOpenFolder(qint64 pid);
    QCoro::Task<> runRegisterNotificationCategory();
    // Shows the request and logs each of `ports` as notified.
    QCoro::Task<> runSendPortsOpened(NotificationRequest request, QList<qint64> ports);
    QCoro::Task<> runSendPortKilled(PortInfo port);
    [[nodiscard]] QString notificationTitle(const QString &event) const;
    [[nodiscard]] UsageReporter &usage() const;

    PortListModel m_ports;
    bool m_isScanning = true;
    bool m_notificationsEnabled = true;
    std::optional<PortRange> m_portRange;

    QList<PortInfo> m_previousPorts;
    bool m_isRunningScan = false;
    QPointer<QTimer> m_autoScanTimer;
    QHash<QString, QDateTime> m_recentlyNotified;
    double m_notificationCooldown = 30.0;
    bool m_isFirstScan = true;
    std::chrono::steady_clock::time_point m_initDate;
    std::optional<QString> m_lsofPath;
    std::unique_ptr<ChangeGate> m_changeGate;
    std::function<int()> m_openSockDiag;
    std::optional<LsofOutput> m_reusableListing;
    ProcessDetailsCache m_processDetails;

    NotificationCenter &m_notifications;
    UsageReporter *m_usage; // none: the app's shared reporter
    const Clock &m_clock;
    Preferences *m_preferences;
    std::function<void(const QUrl &)> m_openUrl;
    QString m_killProgram;
};
