#pragma once

#include <QMetaType>
#include <QVariant>

#include <array>
#include <cstddef>
#include <variant>

// Every key the app keeps in the preferences file.
enum class PreferenceKey {
    UserName,
    HasCompletedWelcome,
    PortRangeFrom,
    PortRangeTo,
    AutoScanEnabled,
    ScanInterval,
    NotificationsEnabled,
    LaunchAtLogin,
    UseChangeGate,
    KilledPortHistory,
    PortLabels,
    AppInstallID,
    AppInstallTimestamp,
    AppCountry,
    AppPortsKilled,
    AppLastTracked,
    QuietRules,
    WatchedPorts,
    ShownNotificationIds, // stays last: the table's size is checked against it
};

// A default the compiler can hold. std::monostate is the empty value of the key's type; a date has none, so
// an absent date reads as no value at all.
using PreferenceDefault = std::variant<std::monostate, bool, qint64, const char *>;

struct PreferenceDirective
{
    PreferenceKey key;
    const char *name;
    QMetaType::Type type; // as Preferences hands it back
    PreferenceDefault fallback;
};

namespace PreferenceKeys {

// One row per key, in the enum's order. The names and types are the stored format: files written by
// earlier versions must keep reading the same, so neither ever changes.
inline constexpr std::array table{
    PreferenceDirective{PreferenceKey::UserName, "userName", QMetaType::QString, ""},
    PreferenceDirective{PreferenceKey::HasCompletedWelcome, "hasCompletedWelcome", QMetaType::Bool, false},
    PreferenceDirective{PreferenceKey::PortRangeFrom, "portRangeFrom", QMetaType::QString, ""},
    PreferenceDirective{PreferenceKey::PortRangeTo, "portRangeTo", QMetaType::QString, ""},
    PreferenceDirective{PreferenceKey::AutoScanEnabled, "autoScanEnabled", QMetaType::Bool, true},
    PreferenceDirective{PreferenceKey::ScanInterval, "scanInterval", QMetaType::QString, "5"},
    PreferenceDirective{PreferenceKey::NotificationsEnabled, "notificationsEnabled", QMetaType::Bool, true},
    PreferenceDirective{PreferenceKey::LaunchAtLogin, "launchAtLogin", QMetaType::Bool, false},
    // Off: lsof runs on every scan, even when the kernel shows the same listening sockets.
    PreferenceDirective{PreferenceKey::UseChangeGate, "useChangeGate", QMetaType::Bool, true},
    // UTF-8 JSON of the records, as KilledPortHistory::encode writes it.
    PreferenceDirective{PreferenceKey::KilledPortHistory, "killedPortHistory", QMetaType::QByteArray, {}},
    // "{command}-{port}" to label text.
    PreferenceDirective{PreferenceKey::PortLabels, "portLabels", QMetaType::QVariantMap, {}},
    // Empty until the first tracking makes one.
    PreferenceDirective{PreferenceKey::AppInstallID, "appInstallID", QMetaType::QString, ""},
    PreferenceDirective{PreferenceKey::AppInstallTimestamp, "appInstallTimestamp", QMetaType::QDateTime, {}},
    PreferenceDirective{PreferenceKey::AppCountry, "appCountry", QMetaType::QString, ""},
    PreferenceDirective{PreferenceKey::AppPortsKilled, "appPortsKilled", QMetaType::LongLong, qint64(0)},
    PreferenceDirective{PreferenceKey::AppLastTracked, "appLastTracked", QMetaType::QDateTime, {}},
    // Ports (integers) and command names (texts) that open without a notification, as QuietRules keeps them.
    PreferenceDirective{PreferenceKey::QuietRules, "quietRules", QMetaType::QVariantList, {}},
    // Port numbers (integers) whose closing and reopening the user is told of, as WatchedPorts keeps them.
    PreferenceDirective{PreferenceKey::WatchedPorts, "watchedPorts", QMetaType::QVariantList, {}},
    // Integers.
    PreferenceDirective{PreferenceKey::ShownNotificationIds, "shownNotificationIds", QMetaType::QVariantList, {}},
};

constexpr const PreferenceDirective &directive(PreferenceKey key)
{
    return table[static_cast<std::size_t>(key)];
}

constexpr const char *name(PreferenceKey key)
{
    return directive(key).name;
}

constexpr QMetaType::Type type(PreferenceKey key)
{
    return directive(key).type;
}

// The value an absent key, or one stored with another type, reads as; invalid for a date.
[[nodiscard]] QVariant defaultValue(PreferenceKey key);

} // namespace PreferenceKeys
