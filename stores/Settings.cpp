/*
 * Exposes each user setting as a Qt property that reads and writes one Preferences key, and turns
 * the preferences' single valueChanged(name) signal into the matching per-property change signal.
 * Quiet rules are never held here. Each read parses the stored list through QuietRules. Each add
 * or remove is a read-modify-write inside Preferences::update, so it works on the list as stored
 * at that moment. Static parsers turn the interval text into seconds and two bound texts into a
 * port range, and defaultScanInterval is itself produced by running the default interval text
 * through that same parser.
 */
#include "stores/Settings.h"

#include "core/Decimal.h"
#include "stores/Preferences.h"
#include "stores/QuietRules.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

QString nameOf(PreferenceKey key)
{
    // The key's name as the preferences spell it, so it can be compared with the name that
    // valueChanged carries.
    return QString::fromLatin1(PreferenceKeys::name(key));
}

} // namespace

// Dynamic initialisation: the default text goes through the same parser as typed input, so
// fallback and user values agree; value() requires that default text to parse.
const double Settings::defaultScanInterval =
    Settings::parseScanInterval(PreferenceKeys::defaultValue(PreferenceKey::ScanInterval).toString()).value();

Settings::Settings(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    // A key not in this table, such as one another store owns, makes value() return a null member
    // pointer, and no signal is emitted.
    const QHash<QString, void (Settings::*)()> signalOf{
        {nameOf(PreferenceKey::UserName), &Settings::userNameChanged},
        {nameOf(PreferenceKey::HasCompletedWelcome), &Settings::hasCompletedWelcomeChanged},
        {nameOf(PreferenceKey::PortRangeFrom), &Settings::portRangeFromChanged},
        {nameOf(PreferenceKey::PortRangeTo), &Settings::portRangeToChanged},
        {nameOf(PreferenceKey::AutoScanEnabled), &Settings::autoScanEnabledChanged},
        {nameOf(PreferenceKey::ScanInterval), &Settings::scanIntervalChanged},
        {nameOf(PreferenceKey::NotificationsEnabled), &Settings::notificationsEnabledChanged},
        {nameOf(PreferenceKey::LaunchAtLogin), &Settings::launchAtLoginChanged},
        {nameOf(PreferenceKey::UseChangeGate), &Settings::useChangeGateChanged},
        {nameOf(PreferenceKey::QuietRules), &Settings::quietRulesChanged},
    };
    // The hash is captured by value so it lives as long as the connection, and `this` as context
    // ends the connection when Settings is destroyed.
    connect(&m_preferences, &Preferences::valueChanged, this, [this, signalOf](const QString &changed) {
        if (const auto signal = signalOf.value(changed))
            (this->*signal)();
    });
}

QString Settings::userName() const { return m_preferences.string(PreferenceKey::UserName); }
bool Settings::hasCompletedWelcome() const { return m_preferences.boolean(PreferenceKey::HasCompletedWelcome); }
QString Settings::portRangeFrom() const { return m_preferences.string(PreferenceKey::PortRangeFrom); }
QString Settings::portRangeTo() const { return m_preferences.string(PreferenceKey::PortRangeTo); }
bool Settings::autoScanEnabled() const { return m_preferences.boolean(PreferenceKey::AutoScanEnabled); }
QString Settings::scanInterval() const { return m_preferences.string(PreferenceKey::ScanInterval); }
bool Settings::notificationsEnabled() const { return m_preferences.boolean(PreferenceKey::NotificationsEnabled); }
bool Settings::launchAtLogin() const { return m_preferences.boolean(PreferenceKey::LaunchAtLogin); }
bool Settings::useChangeGate() const { return m_preferences.boolean(PreferenceKey::UseChangeGate); }

void Settings::setUserName(const QString &value) { m_preferences.setValue(PreferenceKey::UserName, value); }
void Settings::setHasCompletedWelcome(bool value) { m_preferences.setValue(PreferenceKey::HasCompletedWelcome, value); }
void Settings::setPortRangeFrom(const QString &value) { m_preferences.setValue(PreferenceKey::PortRangeFrom, value); }
void Settings::setPortRangeTo(const QString &value) { m_preferences.setValue(PreferenceKey::PortRangeTo, value); }
void Settings::setAutoScanEnabled(bool value) { m_preferences.setValue(PreferenceKey::AutoScanEnabled, value); }
void Settings::setScanInterval(const QString &value) { m_preferences.setValue(PreferenceKey::ScanInterval, value); }
void Settings::setNotificationsEnabled(bool value)
{
    m_preferences.setValue(PreferenceKey::NotificationsEnabled, value);
}
void Settings::setLaunchAtLogin(bool value) { m_preferences.setValue(PreferenceKey::LaunchAtLogin, value); }
void Settings::setUseChangeGate(bool value) { m_preferences.setValue(PreferenceKey::UseChangeGate, value); }

// Parsed afresh on every read, so entries that are neither port nor name, and repeats, are not
// shown even while they are still stored; the next change writes the list without them.
QStringList Settings::quietRules() const
{
    return QuietRules::fromStored(m_preferences.value(PreferenceKey::QuietRules)).texts();
}

// Returns true for any text that makes an entry, even when add() finds it listed already, because
// add's result is not passed back.
bool Settings::addQuietRule(const QString &text)
{
    const std::optional<QVariant> entry = QuietRules::entryFromText(text);
    if (!entry)
        return false;
    changeQuietRules([&entry](QuietRules &rules) { rules.add(*entry); });
    return true;
}

// Text that makes no entry returns without touching the preferences at all.
void Settings::removeQuietRule(const QString &text)
{
    const std::optional<QVariant> entry = QuietRules::entryFromText(text);
    if (entry)
        changeQuietRules([&entry](QuietRules &rules) { rules.remove(*entry); });
}

void Settings::changeQuietRules(const std::function<void(QuietRules &)> &change)
{
    // The lambda gets the value stored at that moment, so two changes in a row build on each
    // other; the whole list, already filtered by fromStored, is written back.
    m_preferences.update(PreferenceKey::QuietRules, [&change](const QVariant &stored) {
        QuietRules rules = QuietRules::fromStored(stored);
        change(rules);
        return QVariant(rules.stored());
    });
}

bool Settings::isQuietRule(const QString &text)
{
    // True exactly when addQuietRule would accept the text.
    return QuietRules::entryFromText(text).has_value();
}

std::optional<double> Settings::parseScanInterval(const QString &text)
{
    // The regex fixes the syntax before from_chars runs: an optional sign, digits with an optional
    // fraction or a fraction after a bare dot, and an optional exponent. \A and \z forbid any
    // surrounding space, so "1.5", ".5", "1." and "+2e3" pass, while " 1", "inf" and "0x10" fail.
    static const QRegularExpression literal(
        QStringLiteral(R"(\A[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\z)"));
    if (!literal.match(text).hasMatch())
        return std::nullopt;
    // from_chars ignores the locale the app runs in, and takes no '+'.
    const QByteArray latin = text.toLatin1();
    // Steps over a leading '+': "+2e3" is read from "2e3". Latin-1 loses nothing, because the
    // regex admits only ASCII.
    const char *begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const char *end = latin.constData() + latin.size();
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value);
    // Example: "1e400" gives infinity, "-1e400" minus infinity, and "1e-400" zero, with its sign
    // taken from the first character read.
    if (error == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as strtod has it; the scanner then runs no timer.
        const bool tiny = QStringView(text).contains(u"e-") || QStringView(text).contains(u"E-");
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return *begin == '-' ? -magnitude : magnitude;
    }
    // Any unread tail rejects the text.
    if (error != std::errc() || rest != end)
        return std::nullopt;
    return value;
}

std::optional<PortRange> Settings::parsePortRange(const QString &from, const QString &to)
{
    // Equal bounds, such as 8000 and 8000, are refused just as reversed ones are.
    const std::optional<qint64> lower = parseDecimal(from);
    if (!lower)
        return std::nullopt;
    const std::optional<qint64> upper = parseDecimal(to);
    if (!upper || *lower >= *upper)
        return std::nullopt;
    return PortRange{*lower, *upper};
}
