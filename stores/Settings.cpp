#include "Settings.h"

#include "LaunchAtLoginManager.h"
#include "LsofParser.h"
#include "PortScanner.h"
#include "Preferences.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

Settings::Settings(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    const QHash<QString, void (Settings::*)()> signalOf{
        {key(userNameKey), &Settings::userNameChanged},
        {key(hasCompletedWelcomeKey), &Settings::hasCompletedWelcomeChanged},
        {key(portRangeFromKey), &Settings::portRangeFromChanged},
        {key(portRangeToKey), &Settings::portRangeToChanged},
        {key(autoScanEnabledKey), &Settings::autoScanEnabledChanged},
        {key(scanIntervalKey), &Settings::scanIntervalChanged},
        {key(notificationsEnabledKey), &Settings::notificationsEnabledChanged},
        {key(launchAtLoginKey), &Settings::launchAtLoginChanged},
    };
    connect(&m_preferences, &Preferences::valueChanged, this, [this, signalOf](const QString &changed) {
        if (const auto signal = signalOf.value(changed))
            (this->*signal)();
    });
}

QString Settings::userName() const { return m_preferences.string(key(userNameKey)); }
bool Settings::hasCompletedWelcome() const { return m_preferences.boolean(key(hasCompletedWelcomeKey), false); }
QString Settings::portRangeFrom() const { return m_preferences.string(key(portRangeFromKey)); }
QString Settings::portRangeTo() const { return m_preferences.string(key(portRangeToKey)); }
bool Settings::autoScanEnabled() const { return m_preferences.boolean(key(autoScanEnabledKey), true); }
QString Settings::scanInterval() const { return m_preferences.string(key(scanIntervalKey), QStringLiteral("5")); }
bool Settings::notificationsEnabled() const { return m_preferences.boolean(key(notificationsEnabledKey), true); }
bool Settings::launchAtLogin() const { return m_preferences.boolean(key(launchAtLoginKey), false); }

void Settings::setUserName(const QString &value) { m_preferences.setValue(key(userNameKey), value); }
void Settings::setHasCompletedWelcome(bool value) { m_preferences.setValue(key(hasCompletedWelcomeKey), value); }
void Settings::setPortRangeFrom(const QString &value) { m_preferences.setValue(key(portRangeFromKey), value); }
void Settings::setPortRangeTo(const QString &value) { m_preferences.setValue(key(portRangeToKey), value); }
void Settings::setAutoScanEnabled(bool value) { m_preferences.setValue(key(autoScanEnabledKey), value); }
void Settings::setScanInterval(const QString &value) { m_preferences.setValue(key(scanIntervalKey), value); }
void Settings::setNotificationsEnabled(bool value) { m_preferences.setValue(key(notificationsEnabledKey), value); }
void Settings::setLaunchAtLogin(bool value) { m_preferences.setValue(key(launchAtLoginKey), value); }

std::optional<double> Settings::parseScanInterval(const QString &text)
{
    static const QRegularExpression literal(
        QStringLiteral(R"(\A[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\z)"));
    if (!literal.match(text).hasMatch())
        return std::nullopt;
    // from_chars ignores the locale the app runs in, and takes no '+'.
    const QByteArray latin = text.toLatin1();
    const char *begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const char *end = latin.constData() + latin.size();
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as strtod has it; the scanner then runs no timer.
        const bool tiny = QStringView(text).contains(u"e-") || QStringView(text).contains(u"E-");
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return *begin == '-' ? -magnitude : magnitude;
    }
    if (error != std::errc() || rest != end)
        return std::nullopt;
    return value;
}

std::optional<PortRange> Settings::parsePortRange(const QString &from, const QString &to)
{
    const std::optional<qint64> lower = parseDecimal(from);
    if (!lower)
        return std::nullopt;
    const std::optional<qint64> upper = parseDecimal(to);
    if (!upper || *lower >= *upper)
        return std::nullopt;
    return PortRange{*lower, *upper};
}

void applyPortRange(const Settings &settings, PortScanner &scanner)
{
    scanner.setPortRange(Settings::parsePortRange(settings.portRangeFrom(), settings.portRangeTo()));
}

void applySettings(Settings &settings, PortScanner &scanner, const LaunchAtLoginManager &launchAtLogin)
{
    scanner.setNotificationsEnabled(settings.notificationsEnabled());
    if (settings.autoScanEnabled())
        scanner.startAutoScan(Settings::parseScanInterval(settings.scanInterval()).value_or(Settings::defaultScanInterval));
    else
        scanner.stopAutoScan();
    applyPortRange(settings, scanner);
    settings.setLaunchAtLogin(launchAtLogin.isEnabled());
}
