#pragma once

#include <QtGlobal>

#include <QCoroTask>

#include <optional>

// What the rest of the app tells usage tracking. Until tracking exists this does nothing; the tracker
// overrides it.
class UsageReporter
{
public:
    virtual ~UsageReporter() = default;

    virtual void updateLastSeen(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                                std::optional<bool> launchAtLogin)
    {
        Q_UNUSED(portsKilled)
        Q_UNUSED(notificationsEnabled)
        Q_UNUSED(launchAtLogin)
    }
    // Counts one more port killed; the new total, for the report that follows.
    virtual qint64 incrementPortsKilled() { return 0; }
    // Stamps the install's row as quit; true when the row was written.
    virtual QCoro::Task<bool> updateRecentlyQuit() { co_return false; }

    [[nodiscard]] static UsageReporter &none()
    {
        static UsageReporter reporter;
        return reporter;
    }
};
