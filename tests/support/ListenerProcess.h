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

// The helper program in its --control mode: opens and closes listeners, forks workers that share them, renames
// itself, one command line at a time. `wrapper` runs it through another program (["unshare", "-n"]).
class ControlledListener
{
public:
    explicit ControlledListener(QStringList wrapper = {},
                                const QString &program = qEnvironmentVariable("KESTRUM_TEST_LISTENER"))
    {
        const QStringList arguments{program, QStringLiteral("--control")};
        wrapper += arguments;
        m_process.setProgram(wrapper.takeFirst());
        m_process.setArguments(wrapper);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted())
            qFatal("controlled listener did not start");
        m_pid = m_process.processId();
    }
    ~ControlledListener() { end(); }
    ControlledListener(const ControlledListener &) = delete;
    ControlledListener &operator=(const ControlledListener &) = delete;

    // Its answer, or an empty text when none came.
    QString command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return {};
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // Ends it once its workers have ended.
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("exit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    [[nodiscard]] qint64 pid() const { return m_pid; }

private:
    QProcess m_process;
    qint64 m_pid = 0;
};
