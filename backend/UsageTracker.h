#pragma once

#include "core/UsageReporter.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class BackendClient;
class InstallTracker;
class Preferences;
class XdgAutostart;
struct BackendError;

struct UsageTrackerSetup
{
    Preferences &preferences;
    BackendClient &backend;
    InstallTracker &installTracker;
    const XdgAutostart &autostart;     // whether the app starts at login
    std::function<bool()> isConnected; // the connectivity monitor's answer
    std::chrono::milliseconds debounceInterval{2000};
};

// Keeps the install's row current between launches: events within two seconds fold into one update.
class UsageTracker : public QObject, public UsageReporter
{
    Q_OBJECT

public:
    explicit UsageTracker(UsageTrackerSetup setup, QObject *parent = nullptr);

    qint64 incrementPortsKilled() override;
    // Returns at once; the update follows two seconds after the last call.
    void updateLastSeen(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                        std::optional<bool> launchAtLogin) override;
    QCoro::Task<> performUpdate(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                                std::optional<bool> launchAtLogin);
    QCoro::Task<bool> updateRecentlyQuit() override;

    // The URL errors worth another attempt.
    [[nodiscard]] static bool isNetworkError(const BackendError &error);
    // An internet date-time in UTC with "Z" and whole seconds.
    [[nodiscard]] static QString internetDate(const QDateTime &time);

Q_SIGNALS:
    // performUpdate has ended, whatever the outcome.
    void updateFinished();

private:
    struct Accumulated
    {
        std::optional<qint64> portsKilled;
        std::optional<bool> notificationsEnabled;
        std::optional<bool> launchAtLogin;
    };

    QCoro::Task<std::optional<bool>> recordExists(QString id);

    UsageTrackerSetup m_setup;
    // The accumulated values and the pending task (its generation) change together.
    std::mutex m_mutex;
    Accumulated m_accumulated;
    quint64 m_generation = 0;
};
