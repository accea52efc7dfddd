#pragma once

#include <QString>
#include <QStringList>

// Where this build talks to: the hosted database, the geolocation service, the crash endpoint and the web
// pages the app opens. Read from the user's deployment.json, then /etc/kestrum/deployment.json, then the
// values compiled in; the first non-empty value of each key wins.
struct DeploymentConfig
{
    QString backendUrl;     // the project's origin; the REST root is it + "/rest/v1"
    QString backendKey;
    QString geolocationUrl; // the geolocation service's origin; asked at "/json/"
    QString crashEndpoint;
    QString websiteUrl;
    QString bugReportUrl;
    QString donationUrl;

    [[nodiscard]] static QStringList defaultFiles();
    // Each file fills only the keys still empty; `compiled` fills what is left.
    [[nodiscard]] static DeploymentConfig load(const QStringList &files, const DeploymentConfig &compiled);
    [[nodiscard]] static DeploymentConfig compiledIn();
};

// The app's version keys: the project version and the build number given at configure time.
namespace AppVersion {
[[nodiscard]] QString shortVersion(); // empty when unknown
[[nodiscard]] QString buildNumber();  // empty when unknown
} // namespace AppVersion
