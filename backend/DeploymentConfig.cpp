/*
 * Builds the deployment settings from JSON files and then from compiled-in defaults. load reads
 * the files in order; each field takes the first non-empty value any file gives it, and anything
 * still empty afterwards comes from the compiled defaults. Files that can't be opened are skipped
 * silently, while files that aren't a JSON object are skipped with a log line.
 */
#include "backend/DeploymentConfig.h"

#include "core/Log.h"

#include "DeploymentDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// Values are trimmed, and non-string values read as empty, so a later file or the default can
// still supply them.
void fill(QString &field, const QJsonObject &object, const char *key)
{
    if (field.isEmpty())
        field = object.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

QStringList DeploymentConfig::defaultFiles()
{
    // The user's config directory comes before the system-wide one, so with load's first-wins rule
    // the user's file takes precedence.
    return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/kestrum/deployment.json"),
            QStringLiteral("/etc/kestrum/deployment.json")};
}

DeploymentConfig DeploymentConfig::compiledIn()
{
    // Values are assigned to fields by position, in DeploymentConfig's declaration order.
    return {QStringLiteral(KESTRUM_DEFAULT_BACKEND_URL),     QStringLiteral(KESTRUM_DEFAULT_BACKEND_KEY),
            QStringLiteral(KESTRUM_DEFAULT_GEOLOCATION_URL), QStringLiteral(KESTRUM_DEFAULT_CRASH_ENDPOINT),
            QStringLiteral(KESTRUM_DEFAULT_WEBSITE_URL),     QStringLiteral(KESTRUM_DEFAULT_BUG_REPORT_URL),
            QStringLiteral(KESTRUM_DEFAULT_DONATION_URL)};
}

DeploymentConfig DeploymentConfig::load(const QStringList &files, const DeploymentConfig &compiled)
{
    DeploymentConfig config;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // A parse error leaves the document null, so it is caught here as "not an object", just
        // like a top-level array.
        if (!document.isObject()) {
            Log::write(QStringLiteral("⚠️ Ignoring deployment configuration %1: not a JSON object").arg(path));
            continue;
        }
        const QJsonObject object = document.object();
        fill(config.backendUrl, object, "backend_url");
        fill(config.backendKey, object, "backend_key");
        fill(config.geolocationUrl, object, "geolocation_url");
        fill(config.crashEndpoint, object, "crash_endpoint");
        fill(config.websiteUrl, object, "website_url");
        fill(config.bugReportUrl, object, "bug_report_url");
        fill(config.donationUrl, object, "donation_url");
    }
    // Only empty fields take the compiled value, so a value from a file wins, but a value of "" or
    // only spaces falls back to the default.
    const auto orCompiled = [](QString &field, const QString &value) {
        if (field.isEmpty())
            field = value;
    };
    orCompiled(config.backendUrl, compiled.backendUrl);
    orCompiled(config.backendKey, compiled.backendKey);
    orCompiled(config.geolocationUrl, compiled.geolocationUrl);
    orCompiled(config.crashEndpoint, compiled.crashEndpoint);
    orCompiled(config.websiteUrl, compiled.websiteUrl);
    orCompiled(config.bugReportUrl, compiled.bugReportUrl);
    orCompiled(config.donationUrl, compiled.donationUrl);
    return config;
}

QString AppVersion::shortVersion()
{
    return QStringLiteral(KESTRUM_VERSION);
}

QString AppVersion::buildNumber()
{
    return QStringLiteral(KESTRUM_BUILD_NUMBER_TEXT);
}
