/*
 * Checks the key table at compile time and turns a row's default into a QVariant at run time. The
 * static_asserts stop the build when a row is out of the enum's order, when the table's length
 * differs from the last enumerator plus one, when two rows share a stored name, or when a literal
 * default disagrees with its row's type. directive() indexes the table by enum value, so the order
 * check is what makes that lookup return the right row.
 */
#include "stores/PreferenceKeys.h"

#include <string_view>

namespace {

using PreferenceKeys::table;

constexpr bool rowsFollowTheEnum()
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].key != static_cast<PreferenceKey>(i))
            return false;
    }
    // With ShownNotificationIds at 18 the table must hold 19 rows. Without this, a table missing
    // rows at its end would still pass the loop.
    return table.size() == static_cast<std::size_t>(PreferenceKey::ShownNotificationIds) + 1;
}

constexpr bool namesAreUnique()
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            if (std::string_view(table[i].name) == std::string_view(table[j].name))
                return false;
        }
    }
    return true;
}

// A literal default must be of the key's own type, or reads would hand back two types for one key.
constexpr bool defaultsMatchTheirTypes()
{
    for (const PreferenceDirective &row : table) {
        QMetaType::Type literal = QMetaType::UnknownType;
        if (std::holds_alternative<bool>(row.fallback))
            literal = QMetaType::Bool;
        else if (std::holds_alternative<qint64>(row.fallback))
            literal = QMetaType::LongLong;
        else if (std::holds_alternative<const char *>(row.fallback))
            literal = QMetaType::QString;
        const bool literalType = row.type == QMetaType::Bool || row.type == QMetaType::LongLong
                                 || row.type == QMetaType::QString;
        // A list, map, data or date key must have std::monostate as its default.
        if (literalType ? literal != row.type : literal != QMetaType::UnknownType)
            return false;
    }
    return true;
}

static_assert(rowsFollowTheEnum(), "one row per key, in the enum's order");
static_assert(namesAreUnique(), "two keys share a stored name");
static_assert(defaultsMatchTheirTypes(), "a default of another type than its key");

} // namespace

QVariant PreferenceKeys::defaultValue(PreferenceKey key)
{
    const PreferenceDirective &row = directive(key);
    if (const bool *flag = std::get_if<bool>(&row.fallback))
        return *flag;
    if (const qint64 *number = std::get_if<qint64>(&row.fallback))
        return *number;
    if (const char *const *text = std::get_if<const char *>(&row.fallback))
        return QString::fromUtf8(*text);
    // An absent date stays invalid, which Preferences::date turns into no value.
    if (row.type == QMetaType::QDateTime)
        return {};
    // Other types without a literal, such as lists and maps, read as the empty value of their
    // type.
    return QVariant(QMetaType(row.type));
}
