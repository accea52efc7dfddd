#include "QmlFixture.h"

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

    connect(m_idleScanner.get(), &PortScanner::killFinished, this, [this] {
        ++m_killsFinished;
        Q_EMIT killsFinishedChanged();
    });
}

QmlFixture::~QmlFixture()
{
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
