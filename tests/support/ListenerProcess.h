#pragma once

#include "core/PortInfo.h"

#include <QProcess>
#include <QStringList>

// A child process listening on loopback ports until it is stopped or destroyed (the test helper program).
class ListenerProcess
{
public:
    explicit ListenerProcess(QStringList arguments = {}, const QString &workingFolder = {})
    {
        m_process.setProgram(qEnvironmentVariable("KESTRUM_TEST_LISTENER"));
        m_process.setArguments(arguments);
        if (!workingFolder.isEmpty())
            m_process.setWorkingDirectory(workingFolder);
        m_process.start();
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000))
            qFatal("listener did not start");
        m_port = static_cast<quint16>(m_process.readLine().trimmed().toUInt());
        m_pid = m_process.processId();
    }
    ~ListenerProcess() { stop(); }
    ListenerProcess(const ListenerProcess &) = delete;
    ListenerProcess &operator=(const ListenerProcess &) = delete;

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    [[nodiscard]] QProcess &process() { return m_process; }
    // The pid it ran under, also once it has ended.
    [[nodiscard]] qint64 pid() const { return m_pid; }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString key() const { return PortInfo::portKey(pid(), m_port); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_pid = 0;
};
