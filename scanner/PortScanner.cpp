#include "scanner/PortScanner.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "platform/ProcessStart.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/ChangeGate.h"
#include "scanner/ListenAddress.h"
#include "scanner/UnlistedListeners.h"
#include "scanner/LsofParser.h"
#include "scanner/LsofRunner.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <coroutine>

namespace {

// Resumes the awaiting coroutine on the next turn of the event loop.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

PortScanner::PortScanner(PortScannerSetup setup, QObject *parent)
    : QObject(parent)
    , m_looker(setup.openSockDiag ? setup.openSockDiag : SockDiag::Opener(SockDiag::openSocket))
    , m_owners(setup.owners)
    , m_clock(setup.clock ? *setup.clock : Clock::system())
{
    m_addUnlisted = setup.addUnlistedListeners;
    if (m_owners)
        connect(m_owners, &PortOwners::ownersChanged, this, [this] { m_ports.setOwners(m_owners->table()); });
    if (setup.useChangeGate)
        m_changeGate = std::make_unique<ChangeGate>();
    m_initDate = m_clock.steadyNow();
    m_lsofPath = locateLsof(setup.lsofCandidates.isEmpty() ? lsofCandidatePaths() : setup.lsofCandidates);
    if (setup.autoScan)
        startAutoScan(setup.intervalSeconds);
}

PortScanner::~PortScanner() = default;

QVariant PortScanner::portRangeValue() const
{
    return m_portRange ? QVariant::fromValue(*m_portRange) : QVariant();
}

std::chrono::milliseconds PortScanner::autoScanInterval() const
{
    return m_autoScanTimer ? m_autoScanTimer->intervalAsDuration() : std::chrono::milliseconds(0);
}

void PortScanner::startScan()
{
    scanPorts();
}

QCoro::Task<> PortScanner::scanPorts()
{
    if (m_isScanning) {
        Log::write(u"⏳ Scan already in progress — skipping this run");
        co_return;
    }
    setIsScanning(true);

    if (!m_lsofPath) {
        Log::write(u"❌ lsof not found. Tried common paths.");
        publish({});
        endScan();
        co_return;
    }

    QPointer<PortScanner> self(this);
    Listing scanned = co_await listing();
    if (!self)
        co_return;

    QList<PortInfo> rows;
    if (scanned.reused) {
        // Nothing the listing shows has changed: the list on screen stands as it is, and only owners the engine
        // could not be asked about are asked again.
        if (m_keptShown && !m_isFirstScan) {
            if (m_owners && m_owners->awaitsEngine())
                m_owners->update(ports(), m_unlistedCgroups);
            endScan();
            co_return;
        }
        rows = m_kept;
    } else {
        if (!scanned.output.standardOutput) {
            publish({});
            endScan();
            co_return;
        }
        if (scanned.output.standardError)
            logListingWarnings(*scanned.output.standardError);
        rows = std::move(scanned.read.ports);
        if (m_addUnlisted && scanned.look && scanned.look->listening) {
            UnlistedRows unlisted = co_await readUnlistedRows(rows, std::move(*scanned.look));
            if (!self)
                co_return;
            rows.append(unlisted.rows);
            m_unlistedCgroups = std::move(unlisted.cgroups);
        }
        if (scanned.adopted)
            m_kept = rows;
    }
    m_keptShown = false;
    const std::optional<PortRange> range = m_portRange;
    QList<PortInfo> ports = filterByRange(std::move(rows), range);
    // Only processes new to the list are read, so a scan where nothing changed reads nothing. Their command lines
    // are read off this thread, and waited for (within a deadline) so the quiet rules see their programs before
    // any opening is told; their projects come in later, each from a walk on a thread of its own, so that a
    // working folder on a hung mount costs one process its project name and holds nothing else.
    if (const QList<ProcessKey> unread = carryOver(ports); !unread.isEmpty()) {
        co_await m_processDetails.read(unread, ports, [this] { m_ports.setDetails(m_processDetails.table()); });
        if (!self)
            co_return;
        m_ports.setDetails(m_processDetails.table());
    }
    processScanResults(ports);
    // What a reused listing would publish again is on screen now, unless the range moved meanwhile.
    m_keptShown = (scanned.reused || scanned.adopted) && range == m_portRange;
    endScan();
}

QCoro::Task<PortScanner::Listing> PortScanner::listing()
{
    // One look at the kernel a scan: the gate checks the kept listing against it, a fresh listing takes it as
    // its baseline, and other users' listeners are read from it.
    std::optional<KernelLook> look;
    if (m_changeGate || m_addUnlisted)
        look = m_looker.take();
    if (m_changeGate && m_keptAdopted && m_changeGate->unchanged(*look)) {
        // Handed over on the next turn of the event loop, as a finished run is: a scan never ends inside
        // startScan().
        co_await NextTurn{};
        Listing reused;
        reused.reused = true;
        co_return reused;
    }
    m_keptAdopted = false;
    if (m_changeGate)
        m_changeGate->prepare(*look);
    QPointer<PortScanner> self(this);
    // Awaited on a line of its own: GCC mishandles a co_await inside a braced initializer.
    LsofOutput output = co_await runLsof(*m_lsofPath);
    Listing fresh;
    fresh.output = std::move(output);
    fresh.look = std::move(look);
    if (fresh.output.standardOutput)
        fresh.read = readLsofListing(*fresh.output.standardOutput);
    if (!self)
        co_return fresh;
    // The gate may have been switched off, or off and on again, while lsof ran: a new one has seen nothing.
    if (m_changeGate && fresh.output.standardOutput)
        fresh.adopted = m_changeGate->adopt(std::move(fresh.read.sockets));
    m_keptAdopted = fresh.adopted;
    co_return fresh;
}

void PortScanner::processScanResults(const QList<PortInfo> &ports)
{
    if (m_isFirstScan) {
        const double elapsed = secondsBetween(m_initDate, m_clock.steadyNow());
        if (ports.isEmpty() && elapsed < gracePeriodSeconds) {
            Log::write(QString::asprintf(
                "⏳ First scan returned 0 ports within grace period (%.1fs) - staying in first-scan mode", elapsed));
            publish({});
        } else {
            Log::write(QString::asprintf("✅ Finalizing first scan: %lld ports found (time: %.1fs)",
                                         static_cast<long long>(ports.size()), elapsed));
            m_previousPorts = ports;
            publish(ports);
            m_isFirstScan = false;
        }
    } else {
        // Published first: the owners' lookup of the new rows starts, and what tells of them can wait for it.
        const QList<PortInfo> previous = m_previousPorts;
        publish(ports);
        detectChanges(previous, ports);
    }
}

void PortScanner::detectChanges(const QList<PortInfo> &previous, const QList<PortInfo> &ports)
{
    QSet<PortIdentity> oldKeys;
    oldKeys.reserve(previous.size());
    for (const PortInfo &port : previous)
        oldKeys.insert(port.identity());

    QSet<PortIdentity> seen;
    QList<PortInfo> opened;
    for (const PortInfo &port : ports) {
        const PortIdentity identity = port.identity();
        if (oldKeys.contains(identity) || seen.contains(identity))
            continue;
        opened.append(port);
        seen.insert(identity);
    }
    if (!opened.isEmpty())
        Q_EMIT portsOpened(opened);

    // Closed by number: a port another process (or a restarted one) listens on again has not closed.
    QSet<qint64> listening;
    listening.reserve(ports.size());
    for (const PortInfo &port : ports)
        listening.insert(port.port);
    QList<PortInfo> closed;
    for (const PortInfo &port : previous) {
        // Outside a range set since, it is only no longer shown.
        if (listening.contains(port.port) || (m_portRange && !m_portRange->contains(port.port)))
            continue;
        closed.append(port);
        listening.insert(port.port);
    }
    if (!closed.isEmpty())
        Q_EMIT portsClosed(closed);
    m_previousPorts = ports;
}

void PortScanner::logListingWarnings(const QString &text)
{
    // lsof says the same (a uid without a name, say) on every run: each line once is enough.
    constexpr qsizetype remembered = 256;
    for (const QStringView line : QStringView(text).tokenize(u'\n', Qt::SkipEmptyParts)) {
        const QString warning = line.trimmed().toString();
        if (warning.isEmpty() || m_loggedWarnings.contains(warning))
            continue;
        if (m_loggedWarnings.size() >= remembered)
            m_loggedWarnings.clear();
        m_loggedWarnings.insert(warning);
        Log::write(QStringLiteral("⚠️ lsof stderr: ") + warning);
    }
}

QList<ProcessKey> PortScanner::carryOver(QList<PortInfo> &ports) const
{
    // As root the listing shows every user's listeners: their rows say whose they are, as the rows of listeners
    // the listing could not show do for a normal user.
    const bool seesEveryone = geteuid() == 0;
    QHash<PortIdentity, const PortInfo *> listed;
    listed.reserve(this->ports().size());
    for (const PortInfo &port : this->ports())
        listed.insert(port.identity(), &port);
    QList<ProcessKey> unread;
    for (PortInfo &port : ports) {
        const PortInfo *known = listed.value(port.identity());
        port.startTime = known && known->startTime ? known->startTime : processStartTime(port.pid);
        if (port.user.isEmpty() && seesEveryone && port.pid > 0) {
            if (known) {
                port.user = known->user;
            } else if (const std::optional<uid_t> uid = processOwner(port.pid); uid && *uid != 0) {
                port.user = userName(*uid);
            }
        }
        if (known)
            continue;
        const ProcessKey process = processKey(port);
        if (!m_processDetails.contains(process) && !unread.contains(process))
            unread.append(process);
    }
    return unread;
}

void PortScanner::publish(const QList<PortInfo> &ports)
{
    m_ports.setPorts(ports);
    if (m_owners)
        m_owners->update(ports, m_unlistedCgroups);
    Q_EMIT portsChanged();
}

void PortScanner::setIsScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void PortScanner::endScan()
{
    if (!m_hasListed) {
        m_hasListed = true;
        Q_EMIT hasListedChanged();
    }
    setIsScanning(false);
    Q_EMIT scanFinished();
}

void PortScanner::startAutoScan(double intervalSeconds)
{
    stopAutoScan();
    // Queued behind the stop above, so the old timer is gone before the new one exists.
    QMetaObject::invokeMethod(
        this,
        [this, intervalSeconds] {
            // A zero or negative interval would spin the timer, and one past a day would overflow the timer's
            // milliseconds into nonsense; neither runs a timer. A scan still follows the start below.
            constexpr double longestInterval = 24 * 60 * 60;
            if (!std::isfinite(intervalSeconds) || intervalSeconds <= 0 || intervalSeconds > longestInterval)
                return;
            auto *timer = new QTimer(this);
            timer->setTimerType(Qt::CoarseTimer);
            timer->setInterval(std::chrono::milliseconds(std::llround(intervalSeconds * 1000)));
            connect(timer, &QTimer::timeout, this, &PortScanner::startScan);
            delete m_autoScanTimer;
            m_autoScanTimer = timer;
            timer->start();
        },
        Qt::QueuedConnection);
    startScan();
}

void PortScanner::stopAutoScan()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_autoScanTimer;
            m_autoScanTimer = nullptr;
        },
        Qt::QueuedConnection);
}

void PortScanner::resetBaseline()
{
    m_isFirstScan = true;
    startScan();
}

void PortScanner::setPortRange(std::optional<PortRange> range)
{
    if (m_portRange == range)
        return;
    m_portRange = range;
    m_keptShown = false;
    Q_EMIT portRangeChanged();
}

void PortScanner::setChangeGateEnabled(bool enabled)
{
    if (enabled == changeGateEnabled())
        return;
    m_keptAdopted = false;
    if (enabled)
        m_changeGate = std::make_unique<ChangeGate>();
    else
        m_changeGate.reset();
    Log::write(enabled ? u"🔄 Change gate on: lsof runs when the listening sockets change"
                       : u"🔄 Change gate off in the settings: lsof runs on every scan");
}
