#pragma once

#include "core/PortInfo.h"

#include <QProcess>
#include <QStringList>

#include <sys/types.h>

// The wrapper that runs a command as another user, for ControlledListener.
inline QStringList asUser(uid_t uid)
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
            QStringLiteral("--clear-groups")};
}

// Whether another user may run the helper program from where the build put it.
inline bool helperRunsAs(uid_t uid)
{
    QStringList command = asUser(uid);
    command << QStringLiteral("test") << QStringLiteral("-x") << qEnvironmentVariable("KESTRUM_TEST_LISTENER");
    QProcess check;
    check.start(command.takeFirst(), command);
    return check.waitForFinished() && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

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

// The port of a new loopback listener the controlled listener opens ("listen4" or "listen6"); 0 on failure.
inline quint16 newListenerPort(ControlledListener &listener, const QString &family = QStringLiteral("listen4"))
{
    const QStringList parts = listener.command(family + QStringLiteral(" 0")).split(u' ');
    return parts.size() == 2 && parts[0] != u"error" ? static_cast<quint16>(parts[1].toUInt()) : 0;
}

// Reads a "PORT PID" line the helper program prints; false when none came in time.
inline bool readPortAndPid(QProcess &process, quint16 *port, qint64 *pid)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    const QStringList fields = QString::fromUtf8(process.readLine()).split(u' ', Qt::SkipEmptyParts);
    bool portOk = false;
    bool pidOk = false;
    if (fields.size() != 2)
        return false;
    *port = static_cast<quint16>(fields[0].toUInt(&portOk));
    *pid = fields[1].trimmed().toLongLong(&pidOk);
    return portOk && pidOk && *pid > 0;
}

// The helper program in its --supervise mode: a supervisor that keeps a child named "worker" listening on one
// port and starts a new one as soon as it dies, as a process manager that always restarts would.
class SupervisedListener
{
public:
    explicit SupervisedListener(quint16 port = 0)
    {
        m_process.setProgram(qEnvironmentVariable("KESTRUM_TEST_LISTENER"));
        m_process.setArguments({QStringLiteral("--supervise"), QString::number(port)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted() || !readPortAndPid(m_process, &m_port, &m_childPid))
            qFatal("supervised listener did not start");
    }
    ~SupervisedListener() { stop(); }
    SupervisedListener(const SupervisedListener &) = delete;
    SupervisedListener &operator=(const SupervisedListener &) = delete;

    // The supervisor ends its child, then itself.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // The next child's pid once it listens on the port, or 0 when none came.
    qint64 waitForRestart()
    {
        quint16 port = 0;
        qint64 pid = 0;
        if (!readPortAndPid(m_process, &port, &pid) || port != m_port)
            return 0;
        m_childPid = pid;
        return pid;
    }
    [[nodiscard]] qint64 supervisorPid() const { return m_process.processId(); }
    // The child listening now (the last one announced).
    [[nodiscard]] qint64 childPid() const { return m_childPid; }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_childPid = 0;
};

// The helper program in its --zombie-parent mode: a parent whose listening child, once killed, stays a zombie
// (the parent never reaps it) until the parent ends. `wrapper` runs it through another program.
class ZombieParent
{
public:
    explicit ZombieParent(QStringList wrapper = {})
    {
        wrapper += {qEnvironmentVariable("KESTRUM_TEST_LISTENER"), QStringLiteral("--zombie-parent")};
        m_process.setProgram(wrapper.takeFirst());
        m_process.setArguments(wrapper);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted() || !readPortAndPid(m_process, &m_port, &m_childPid))
            qFatal("zombie parent did not start");
        m_parentPid = m_process.processId();
    }
    ~ZombieParent() { stop(); }
    ZombieParent(const ZombieParent &) = delete;
    ZombieParent &operator=(const ZombieParent &) = delete;

    // The parent ends, and a zombie child with it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    [[nodiscard]] qint64 parentPid() const { return m_parentPid; }
    [[nodiscard]] qint64 childPid() const { return m_childPid; }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_childPid = 0;
    qint64 m_parentPid = 0;
};
