#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <QCoroTask>

#include <atomic>
#include <chrono>

// The app's crash and error reporting: fatal signals leave a report with a backtrace, main-thread hangs over
// two seconds are recorded, informational entries go to standard output through the before-send hook, and
// the reports left by earlier runs are sent to the configured endpoint at the next launch.
class CrashReporter : public QObject
{
    Q_OBJECT

public:
    // `reportFolder` empty: $XDG_STATE_HOME/kestrum/crashes.
    explicit CrashReporter(QString endpoint, QString reportFolder = {},
                           std::chrono::milliseconds hangThreshold = std::chrono::seconds(2), QObject *parent = nullptr);
    ~CrashReporter() override;

    [[nodiscard]] static QString defaultReportFolder();
    [[nodiscard]] QString reportFolder() const { return m_folder; }

    // Installs the signal handlers, prunes the report folder and starts the hang watchdog.
    void start();
    // An informational entry; the before-send hook prints it and passes it on unchanged.
    void logInfo(const QString &message);
    // Sends the reports earlier runs left; each one accepted or refused (4xx) is removed, the others wait for
    // the next launch. The count accepted.
    QCoro::Task<int> sendPendingReports();

Q_SIGNALS:
    void hangRecorded(qint64 milliseconds);

private:
    void beforeSend(const QString &entry);
    // Keeps the newest 20 reports of the last 30 days and removes the rest.
    void pruneReports() const;
    // Writes a new report, or rewrites the one at `path`; returns where it went.
    QString writeReport(const QString &kind, const QByteArray &text, QString path = {});

    QString m_endpoint;
    QString m_folder;
    std::chrono::milliseconds m_hangThreshold;
    QThread m_watchdog;
    std::atomic<qint64> m_lastBeat{0};
    std::atomic<bool> m_running{false};
};
