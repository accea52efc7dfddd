/*
 * Builds a PanelStores set with two scanners, a notifier, a panel controller and a second port
 * list, and gives the QML view tests helpers. Those helpers make port records, list them on
 * scanners, seed labels, history and watched ports, start a sleeping child and read accessible
 * names. The constructor wires kill follow-up to the idle scanner and runs one scan on it; the
 * scanning scanner is never started. Two counters let tests see history clears and finished kills.
 * The destructor waits for scans still running and kills the child.
 */
#include "QmlFixture.h"

#include "app/KillFollowUp.h"
#include "scanner/ListenAddress.h"

#include <QAccessible>
#include <QSignalSpy>

QmlFixture::QmlFixture()
    : m_stores(std::make_unique<PanelStores>())
{
    m_idleScanner = m_stores->makeScanner();
    m_notifier = std::make_unique<PortNotifier>(m_noNotifications, m_stores->preferences, *m_idleScanner,
                                                m_stores->owners);
    connectKillFollowUp(m_stores->stopperFor(*m_idleScanner), *m_idleScanner, *m_notifier, m_stores->history,
                        UsageReporter::none());
    // The spy is made before startScan so a scanFinished emitted during the call is still caught.
    QSignalSpy scanned(m_idleScanner.get(), &PortScanner::scanFinished);
    m_idleScanner->startScan();
    // The wait's result is ignored: a scan still running after five seconds leaves the idle
    // scanner scanning.
    scanned.wait(5000);
    // Never scans, so it stays in its launch state: scanning, nothing listed.
    m_scanningScanner = m_stores->makeScanner();

    // The controller is built on the idle scanner's services, and the scanning port list borrows
    // its kill confirmation, label editor and copy notice, so the controller must exist first.
    m_controller = std::make_unique<PanelController>(m_stores->services(*m_idleScanner));
    m_scanningPorts = std::make_unique<PortsBackend>(PortsBackendParts{
        .scanner = *m_scanningScanner,
        .opener = m_stores->openerFor(*m_scanningScanner),
        .labels = m_stores->labels,
        .watchedPorts = m_stores->watchedPorts,
        .killConfirmation = *m_controller->killConfirmation(),
        .labelEditor = *m_controller->labelEditor(),
        .copyNotice = *m_controller->copyNotice(),
    });
    // Counts only the changes that leave the history empty, not every change.
    connect(&m_stores->history, &KilledPortHistory::recordsChanged, this, [this] {
        if (m_stores->history.records().isEmpty())
            ++m_historyClears;
    });

    connect(&m_stores->stopperFor(*m_idleScanner), &PortStopper::killFinished, this, [this] {
        // Counted before the signal so a QML binding reading killsFinished on notify sees the new
        // total.
        ++m_killsFinished;
        Q_EMIT killsFinishedChanged();
    });
}

QmlFixture::~QmlFixture()
{
    // Scans the tests started end before their scanners go.
    for (PortScanner *scanner : {m_idleScanner.get(), m_scanningScanner.get()}) {
        if (scanner->isScanning()) {
            QSignalSpy finished(scanner, &PortScanner::scanFinished);
            finished.wait(10000);
        }
    }
    // A child still running is killed and given up to two seconds to go.
    if (m_child && m_child->state() != QProcess::NotRunning) {
        m_child->kill();
        m_child->waitForFinished(2000);
    }
}

// Each call draws a fresh id, so equal arguments still give distinct records. Example: ("node",
// 42, 3000) gives the raw line "node 42 user 3u IPv4 0t0 TCP *:3000 (LISTEN)", and exposedAddress
// is read back out of that line.
QVariant QmlFixture::makePort(const QString &command, qint64 pid, qint64 port) const
{
    PortInfo info;
    info.id = makeRecordId();
    info.command = command;
    info.pid = pid;
    info.port = port;
    info.rawLine = QStringLiteral("%1 %2 user 3u IPv4 0t0 TCP *:%3 (LISTEN)").arg(command).arg(pid).arg(port);
    info.exposedAddress = exposedAddress(info.rawLine);
    return QVariant::fromValue(info);
}

QVariant QmlFixture::makeForeignPort(const QString &command, qint64 pid, qint64 port, const QString &user) const
{
    // Built on makePort, so it has the same raw line and exposed address.
    PortInfo info = makePort(command, pid, port).value<PortInfo>();
    info.user = user;
    info.fromSocketTable = true;
    return QVariant::fromValue(info);
}

void QmlFixture::setPorts(PortScanner *scanner, const QVariantList &ports)
{
    QList<PortInfo> list;
    // A variant not holding a PortInfo becomes a default-constructed PortInfo in the list.
    for (const QVariant &port : ports)
        list.append(port.value<PortInfo>());
    scanner->portsModel()->setPorts(list);
}

QVariantList QmlFixture::listRows(const QVariantList &rows)
{
    // An ownerKind not in this table falls back to Process.
    static const QHash<QString, PortOwner::Kind> kinds{{QStringLiteral("container"), PortOwner::Kind::Container},
                                                        {QStringLiteral("service"), PortOwner::Kind::Service},
                                                        {QStringLiteral("socket"), PortOwner::Kind::Socket}};
    QList<PortInfo> ports;
    ProcessDetailsTable details;
    PortOwnerTable owners;
    QVariantList records;
    for (const QVariant &entry : rows) {
        const QVariantMap row = entry.toMap();
        PortInfo port = makePort(row.value(QStringLiteral("command")).toString(),
                                 row.value(QStringLiteral("pid")).toLongLong(),
                                 row.value(QStringLiteral("port")).toLongLong())
                            .value<PortInfo>();
        // Without the key, the address derived from the raw line stays; user and socketInode are
        // always set, to empty and 0 when absent.
        if (row.contains(QStringLiteral("exposedAddress")))
            port.exposedAddress = row.value(QStringLiteral("exposedAddress")).toString();
        port.user = row.value(QStringLiteral("user")).toString();
        port.socketInode = row.value(QStringLiteral("socketInode")).toULongLong();
        if (row.contains(QStringLiteral("details"))) {
            const QVariantMap read = row.value(QStringLiteral("details")).toMap();
            // The third field is left empty. Details are keyed by processKey(port), while owners
            // below are keyed by port.identity().
            details.insert(processKey(port), {read.value(QStringLiteral("projectName")).toString(),
                                              read.value(QStringLiteral("commandLine")).toString(), QString()});
        }
        if (row.contains(QStringLiteral("ownerKind"))) {
            PortOwner owner;
            owner.kind = kinds.value(row.value(QStringLiteral("ownerKind")).toString(), PortOwner::Kind::Process);
            owner.name = row.value(QStringLiteral("ownerName")).toString();
            owner.image = row.value(QStringLiteral("ownerImage")).toString();
            owner.containerId = row.value(QStringLiteral("containerId")).toString();
            owners.insert(port.identity(), owner);
        }
        ports.append(port);
        records.append(QVariant::fromValue(port));
    }
    // Ports, details and owners all replace what the idle scanner's model held.
    m_idleScanner->portsModel()->setPorts(ports);
    m_idleScanner->portsModel()->setDetails(details);
    m_idleScanner->portsModel()->setOwners(owners);
    return records;
}

void QmlFixture::highlight(qint64 pid, qint64 port)
{
    m_controller->ports()->highlightPort(pid, port);
}

void QmlFixture::setLabel(const QString &command, qint64 port, const QString &label)
{
    m_stores->labels.setLabel(command, port, label);
}

void QmlFixture::resetLabels()
{
    // The label manager then loads again, so it works from the emptied store.
    m_stores->preferences.setValue(PreferenceKey::PortLabels, QVariantMap());
    m_stores->labels.loadLabels();
}

void QmlFixture::resetWatchedPorts()
{
    m_stores->preferences.setValue(PreferenceKey::WatchedPorts, QVariantList());
}

qint64 QmlFixture::startChild()
{
    // A previous child is dropped here, and destroying its QProcess kills it.
    m_child = std::make_unique<QProcess>();
    m_child->start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    m_child->waitForStarted(5000);
    // The start wait's result is ignored; processId is 0 when no process started.
    return m_child->processId();
}

bool QmlFixture::childRunning() const
{
    return m_child && m_child->state() != QProcess::NotRunning;
}

void QmlFixture::addHistory(const QString &command, qint64 pid, qint64 port)
{
    // The store adds on its next turn of the event loop.
    QSignalSpy added(&m_stores->history, &KilledPortHistory::recordsChanged);
    m_stores->history.addRecord(makePort(command, pid, port).value<PortInfo>());
    // Waits up to two seconds; the spy exists before addRecord so the later signal is not missed.
    added.wait(2000);
}

QStringList QmlFixture::openedUrls() const
{
    QStringList urls;
    for (const QUrl &url : m_stores->openedUrls)
        urls.append(url.toString());
    return urls;
}

namespace {

void collectAccessibleNames(QAccessibleInterface *node, QAccessible::Role role, QStringList &names, int depth)
{
    // Deep enough for any view, short of a loop in a broken tree.
    if (!node || depth > 60)
        return;
    // Recurses into every child, matching or not, so matches nested under matches are found in
    // preorder.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child)
            continue;
        if (child->role() == role)
            names.append(child->text(QAccessible::Name));
        collectAccessibleNames(child, role, names, depth + 1);
    }
}

} // namespace

QStringList QmlFixture::accessibleNames(QObject *item, int role) const
{
    QStringList names;
    // An item with no accessible interface yields null here and so an empty list.
    collectAccessibleNames(QAccessible::queryAccessibleInterface(item), static_cast<QAccessible::Role>(role), names, 0);
    return names;
}
