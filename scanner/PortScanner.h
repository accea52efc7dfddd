#pragma once

#include "core/PortInfo.h"
#include "scanner/LsofParser.h"
#include "scanner/KernelLook.h"
#include "scanner/LsofRunner.h"
#include "scanner/PortListModel.h"
#include "scanner/PortOwners.h"
#include "scanner/ProcessDetails.h"

#include <QHash>
#include <QSet>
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

// What the scanner is wired to. Left empty, each is the real one; tests bring their own.
struct PortScannerSetup
{
    bool autoScan = false; // scan on the timer from the start
    double intervalSeconds = 5.0;
    // Where the rows' containers and units are looked up: the app's one table, which the stopper stops by. None:
    // every port is its process's.
    PortOwners *owners = nullptr;
    QStringList lsofCandidates;               // the usual install locations
    const Clock *clock = nullptr;             // the system clock
    // Reuse the last listing while the kernel shows the same listening sockets. A scripted listing describes
    // sockets the kernel does not have, so the tests that bring one turn this off.
    bool useChangeGate = true;
    std::function<int()> openSockDiag; // the kernel's socket diagnostics; tests bring one that refuses
    // Add rows for other users' listeners, which the listing does not show, from the kernel's socket table. A
    // scripted listing has no such sockets, and the tests that bring one turn this off.
    bool addUnlistedListeners = true;
};

// The one live list of listening ports: scans on demand and on a timer, keeps the baseline and reports ports
// that open or close after it. Telling the user and acting on the processes are other objects' jobs.
class PortScanner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PortListModel *ports READ portsModel NOTIFY portsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool hasListed READ hasListed NOTIFY hasListedChanged)
    Q_PROPERTY(QVariant portRange READ portRangeValue NOTIFY portRangeChanged)

public:
    static constexpr double gracePeriodSeconds = 3.0;

    explicit PortScanner(PortScannerSetup setup = {}, QObject *parent = nullptr);
    ~PortScanner() override;

    [[nodiscard]] PortListModel *portsModel() { return &m_ports; }
    [[nodiscard]] const QList<PortInfo> &ports() const { return m_ports.ports(); }
    // A scan is running; an overlapping one is refused.
    [[nodiscard]] bool isScanning() const { return m_isScanning; }
    // A scan has ended: the list shows what listens, not only what is known so far.
    [[nodiscard]] bool hasListed() const { return m_hasListed; }
    [[nodiscard]] std::optional<PortRange> portRange() const { return m_portRange; }
    [[nodiscard]] QVariant portRangeValue() const;

    [[nodiscard]] const QList<PortInfo> &previousPorts() const { return m_previousPorts; }
    [[nodiscard]] bool isFirstScan() const { return m_isFirstScan; }
    [[nodiscard]] bool isAutoScanRunning() const { return m_autoScanTimer != nullptr; }
    [[nodiscard]] std::chrono::milliseconds autoScanInterval() const;
    [[nodiscard]] std::optional<QString> lsofPath() const { return m_lsofPath; }
    // The time the scans go by, for whatever measures against them.
    [[nodiscard]] const Clock &clock() const { return m_clock; }
    // What is known of the listed processes: their programs, command lines and projects.
    [[nodiscard]] const ProcessDetailsTable &processDetails() const { return m_processDetails.table(); }

    // One scan cycle. Callers start it and do not wait; an overlapping call is refused.
    QCoro::Task<> scanPorts();
    Q_INVOKABLE void startScan();

    Q_INVOKABLE void startAutoScan(double intervalSeconds);
    Q_INVOKABLE void stopAutoScan();
    // Starts a scan that sets a new baseline: the ports open then are reported neither opened nor closed.
    void resetBaseline();
    void setPortRange(std::optional<PortRange> range);
    // Off: lsof runs on every scan.
    void setChangeGateEnabled(bool enabled);
    [[nodiscard]] bool changeGateEnabled() const { return m_changeGate != nullptr; }

Q_SIGNALS:
    void portsChanged();
    void isScanningChanged();
    void hasListedChanged();
    void portRangeChanged();
    // A scan cycle that ran (not one refused for overlap) has ended.
    void scanFinished();
    // The ports a scan found opened since the one before; none for the scan that sets the baseline.
    void portsOpened(const QList<PortInfo> &ports);
    // The ports a scan found closed since the one before, by number: one row each (as last listed) for a number
    // no row has any more. The same baseline holds as for portsOpened.
    void portsClosed(const QList<PortInfo> &ports);

private:
    void publish(const QList<PortInfo> &ports);
    // A run's output and what one reading of it gave, or word that the kept one still holds.
    struct Listing
    {
        LsofOutput output;
        LsofListing read;
        std::optional<KernelLook> look; // taken before the run
        bool adopted = false; // the gate vouches for it: the next scans may keep it
        bool reused = false; // no run: the kept rows still hold
    };
    // This scan's listing: the last one again when the gate shows nothing changed, else a fresh run.
    QCoro::Task<Listing> listing();
    void setIsScanning(bool scanning);
    void endScan();
    void processScanResults(const QList<PortInfo> &ports);
    void detectChanges(const QList<PortInfo> &previous, const QList<PortInfo> &ports);
    // Each port's start time: carried over from the list on screen, read for the ports new to it. Returns the
    // processes of the new ports whose details are still to be read.
    [[nodiscard]] QList<ProcessKey> carryOver(QList<PortInfo> &ports) const;
    void logListingWarnings(const QString &text);

    PortListModel m_ports;
    bool m_isScanning = false;
    bool m_hasListed = false;
    std::optional<PortRange> m_portRange;

    QList<PortInfo> m_previousPorts;
    QPointer<QTimer> m_autoScanTimer;
    bool m_isFirstScan = true;
    std::chrono::steady_clock::time_point m_initDate;
    std::optional<QString> m_lsofPath;
    KernelLooker m_looker;
    std::unique_ptr<ChangeGate> m_changeGate;
    // The last fresh listing's rows with the other users' listeners, before the range: what a scan keeps while
    // the gate vouches for them (m_keptAdopted), and whether the list on screen shows them as they are.
    QList<PortInfo> m_kept;
    bool m_keptAdopted = false;
    bool m_keptShown = false;
    ProcessDetailsCache m_processDetails;
    bool m_addUnlisted = true;
    QHash<PortIdentity, QString> m_unlistedCgroups;
    PortOwners *m_owners; // none: no owners are looked up
    QSet<QString> m_loggedWarnings; // lsof's stderr lines already logged

    const Clock &m_clock;
};
