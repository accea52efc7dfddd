#include "QmlFixture.h"

#include "PanelEvents.h"

#include <QSignalSpy>

QmlFixture::QmlFixture()
{
    m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")));
    m_labels = std::make_unique<PortLabelManager>(*m_preferences);
    m_history = std::make_unique<KilledPortHistory>(*m_preferences);

    PortScannerSetup setup;
    setup.lsofCandidates = {QStringLiteral("/bin/true")};
    setup.preferences = m_preferences.get();
    setup.history = m_history.get();
    m_idleScanner = std::make_unique<PortScanner>(false, 5.0, setup);
    QSignalSpy scanned(m_idleScanner.get(), &PortScanner::scanFinished);
    m_idleScanner->startScan();
    scanned.wait(5000);
    // Never scans, so it stays in its launch state: scanning, nothing listed.
    m_scanningScanner = std::make_unique<PortScanner>(false, 5.0, setup);

    m_settings = std::make_unique<Settings>(*m_preferences);
    m_launchAtLogin = std::make_unique<LaunchAtLoginManager>(
        XdgAutostart(m_dir.filePath(QStringLiteral("autostart/kestrum.desktop"))));
    m_notifications = std::make_unique<RecordingNotifications>();
    m_notifications->status = NotificationCenter::Authorized;
    PanelSetup panelSetup;
    panelSetup.settings = m_settings.get();
    panelSetup.launchAtLogin = m_launchAtLogin.get();
    panelSetup.labels = m_labels.get();
    panelSetup.history = m_history.get();
    panelSetup.notifications = m_notifications.get();
    panelSetup.events = new PanelEvents(this);
    panelSetup.terminate = [] {};
    panelSetup.fetchNextNotification = []() -> QCoro::Task<std::optional<AppNotification>> { co_return std::nullopt; };
    m_controller = std::make_unique<PanelController>(*m_idleScanner, panelSetup);
    connect(m_history.get(), &KilledPortHistory::recordsChanged, this, [this] {
        if (m_history->records().isEmpty())
            ++m_historyClears;
    });

    connect(m_idleScanner.get(), &PortScanner::killFinished, this, [this] {
        ++m_killsFinished;
        Q_EMIT killsFinishedChanged();
    });
}

QmlFixture::~QmlFixture()
{
    // Scans the tests started end before their scanners go.
    for (PortScanner *scanner : {m_idleScanner.get(), m_scanningScanner.get()}) {
        if (scanner->isRunningScan()) {
            QSignalSpy finished(scanner, &PortScanner::scanFinished);
            finished.wait(10000);
        }
    }
    if (m_child && m_child->state() != QProcess::NotRunning) {
        m_child->kill();
        m_child->waitForFinished(2000);
    }
}

QVariant QmlFixture::makePort(const QString &command, qint64 pid, qint64 port) const
{
    PortInfo info;
    info.id = makeRecordId();
    info.command = command;
    info.pid = pid;
    info.port = port;
    info.rawLine = QStringLiteral("%1 %2 user 3u IPv4 0t0 TCP *:%3 (LISTEN)").arg(command).arg(pid).arg(port);
    return QVariant::fromValue(info);
}

void QmlFixture::setPorts(PortScanner *scanner, const QVariantList &ports)
{
    QList<PortInfo> list;
    for (const QVariant &port : ports)
        list.append(port.value<PortInfo>());
    scanner->portsModel()->setPorts(list);
}

void QmlFixture::highlight(qint64 pid, qint64 port)
{
    m_idleScanner->highlightPort(pid, port);
}

void QmlFixture::setLabel(const QString &command, qint64 port, const QString &label)
{
    m_labels->setLabel(command, port, label);
}

void QmlFixture::resetLabels()
{
    m_preferences->setValue(QStringLiteral("portLabels"), QVariantMap());
    m_labels->loadLabels();
}

qint64 QmlFixture::startChild()
{
    m_child = std::make_unique<QProcess>();
    m_child->start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    m_child->waitForStarted(5000);
    return m_child->processId();
}

bool QmlFixture::childRunning() const
{
    return m_child && m_child->state() != QProcess::NotRunning;
}

void QmlFixture::addHistory(const QString &command, qint64 pid, qint64 port)
{
    // The store adds on its next turn of the event loop.
    QSignalSpy added(m_history.get(), &KilledPortHistory::recordsChanged);
    m_history->addRecord(makePort(command, pid, port).value<PortInfo>());
    added.wait(2000);
}
