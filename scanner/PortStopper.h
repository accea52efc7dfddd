#pragma once

#include "core/PortInfo.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class PortScanner;
class QUrl;

// What the stopper is wired to besides the scanner. Left empty, each is the real one; tests bring their own.
struct PortStopperSetup
{
    std::function<void(const QUrl &)> openUrl; // the desktop's handler for the folder and the browser
    QString killProgram = QStringLiteral("/bin/kill"); // tests bring one that only records its arguments
};

// Acts on the process behind a port: stops it, finds its working folder, opens its page. It reads the
// scanner's list to name the port a kill ended and reports what it did; what follows is the app's to connect.
class PortStopper : public QObject
{
    Q_OBJECT

public:
    explicit PortStopper(const PortScanner &scanner, PortStopperSetup setup = {}, QObject *parent = nullptr);

    // Stops the process: SIGTERM, a pause, SIGKILL if it is still there; then reports it.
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
    // killProcess has signalled the process; what follows (counting, telling the user, the history) is the
    // app's to connect. portKilled follows for a process that was listed, with its port as listed.
    void processStopped(qint64 pid);
    // Sent before the first signal goes to pid: a port that closes now was closed by Kestrum.
    void stopping(qint64 pid);
    void portKilled(const PortInfo &port);
    // The kill changed what listens: the list is due a fresh scan, before killFinished.
    void rescanDue();
    // killProcess has gone through all its steps.
    void killFinished(qint64 pid);
    // openFolder has opened the folder or given up.
    void openFolderFinished(qint64 pid);

private:
    QCoro::Task<> runKill(qint64 pid, std::optional<quint64> startTime);
    QCoro::Task<> runOpenFolder(qint64 pid);

    const PortScanner &m_scanner;
    std::function<void(const QUrl &)> m_openUrl;
    QString m_killProgram;
};
