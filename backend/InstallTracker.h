#pragma once

#include "platform/SystemInfo.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class BackendClient;
class Preferences;
class XdgAutostart;

// What install tracking reads from its surroundings.
struct InstallTrackerSetup
{
    Preferences &preferences;
    BackendClient &backend;
    const XdgAutostart &autostart;                // whether the app starts at login
    std::function<bool()> isConnected;            // the connectivity monitor's answer
    QString geolocationUrl;                       // the configured origin; empty: none
    std::function<QString()> machineName = &SystemInfo::machineName;
    std::function<QString()> cpuinfo = &SystemInfo::readCpuinfo;
    std::chrono::milliseconds countryTimeout{5000};
};

// Gives the installation an anonymous ID and keeps its one row in the hosted database current.
class InstallTracker : public QObject
{
    Q_OBJECT

public:
    explicit InstallTracker(InstallTrackerSetup setup, QObject *parent = nullptr);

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
    InstallTrackerSetup m_setup;
};
