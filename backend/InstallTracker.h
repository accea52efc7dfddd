#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class BackendClient;
class LaunchAtLoginManager;
class Preferences;

// What install tracking reads from its surroundings. Left empty, each is the real one.
struct InstallTrackerSetup
{
    Preferences *preferences = nullptr;
    BackendClient *backend = nullptr;
    const LaunchAtLoginManager *launchAtLogin = nullptr;
    std::function<bool()> isConnected;            // the connectivity monitor
    std::optional<QString> geolocationUrl;        // the configured one
    std::function<QString()> machineName;         // uname
    std::function<QString()> cpuinfo;             // /proc/cpuinfo
    std::chrono::milliseconds countryTimeout{5000};
};

// Gives the installation an anonymous ID and keeps its one row in the hosted database current.
class InstallTracker : public QObject
{
    Q_OBJECT

public:
    explicit InstallTracker(InstallTrackerSetup setup = {}, QObject *parent = nullptr);

    [[nodiscard]] static InstallTracker &shared();

    // Tracks this launch after `delaySeconds`; returns at once.
    void scheduleTracking(double delaySeconds);
    // The install ID, made (upper-case UUID) and stored on first use.
    [[nodiscard]] QString getInstallID();
    QCoro::Task<> trackInstall();
    [[nodiscard]] QString detectCPUArchitecture();
    QCoro::Task<std::optional<QString>> fetchCountry();

    // The platform's plain date text, e.g. "2025-01-31 09:15:02 +0000".
    [[nodiscard]] static QString dateText(const QDateTime &time);

Q_SIGNALS:
    void trackingFinished(bool success);

private:
    [[nodiscard]] Preferences &preferences() const;
    [[nodiscard]] BackendClient &backend() const;

    InstallTrackerSetup m_setup;
};
