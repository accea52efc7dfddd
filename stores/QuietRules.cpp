/*
 * Keeps the ports and command names whose opening is not announced, as typed QVariants: a qint64
 * for a port, a QString for a name. Every entry passes through add, which refuses out-of-range
 * ports, blank or overlong names and duplicates, so the lists that fromStored and entryFromText
 * feed in hold only valid entries. Names compare without regard to case, and silences matches a
 * name against either the command or the program.
 */
#include "stores/QuietRules.h"

#include <algorithm>

namespace {

constexpr qint64 highestPort = 65535;

bool isPortEntry(const QVariant &entry)
{
    // Only qint64 counts as a port; an int of the same value is refused.
    return entry.typeId() == QMetaType::LongLong && entry.toLongLong() >= 1 && entry.toLongLong() <= highestPort;
}

bool isNameEntry(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QString)
        return false;
    const QString name = entry.toString();
    // Blankness is judged after trimming, but the name is measured and kept as given.
    return !name.trimmed().isEmpty() && name.size() <= QuietRules::maxNameLength;
}

bool sameName(const QString &a, const QString &b)
{
    // An empty command or program never matches, not even an empty name.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QuietRules QuietRules::fromStored(const QVariant &stored)
{
    QuietRules rules;
    // Anything but a list, including an absent value, gives no rules.
    if (stored.typeId() != QMetaType::QVariantList)
        return rules;
    // A malformed entry costs only itself; the next change stores the list without it.
    for (const QVariant &entry : stored.toList())
        rules.add(entry);
    return rules;
}

std::optional<QVariant> QuietRules::entryFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxNameLength)
        return std::nullopt;
    // Only ASCII digits make a port: "8080" becomes the integer 8080, while "80a" or "+80" stays a
    // command name.
    const bool digits = std::all_of(trimmed.cbegin(), trimmed.cend(),
                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits)
        return QVariant(trimmed);
    // Digits past a port's range are a mistyped port, not a command.
    bool ok = false;
    const qint64 port = trimmed.toLongLong(&ok);
    // "70000" is refused rather than kept as a name. toLongLong fails only for digit strings too
    // long for qint64.
    if (!ok || port < 1 || port > highestPort)
        return std::nullopt;
    return QVariant(port);
}

bool QuietRules::silences(const QString &command, const QString &program, qint64 port) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const QVariant &entry) {
        if (entry.typeId() == QMetaType::LongLong)
            return entry.toLongLong() == port;
        const QString name = entry.toString();
        return sameName(command, name) || sameName(program, name);
    });
}

QStringList QuietRules::texts() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const QVariant &entry : m_entries)
        out.append(entry.typeId() == QMetaType::LongLong ? QString::number(entry.toLongLong()) : entry.toString());
    return out;
}

qsizetype QuietRules::indexOf(const QVariant &entry) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QVariant &kept = m_entries.at(i);
        // An entry of another type never matches, so the port 80 and the name "80" are separate
        // entries.
        if (kept.typeId() != entry.typeId())
            continue;
        if (kept.typeId() == QMetaType::LongLong ? kept.toLongLong() == entry.toLongLong()
                                                 : sameName(kept.toString(), entry.toString()))
            return i;
    }
    return -1;
}

bool QuietRules::add(const QVariant &entry)
{
    // For example, adding "Node" when "node" is already held returns false and leaves the list
    // unchanged.
    if (!(isPortEntry(entry) || isNameEntry(entry)) || indexOf(entry) >= 0)
        return false;
    m_entries.append(entry);
    return true;
}

bool QuietRules::remove(const QVariant &entry)
{
    const qsizetype at = indexOf(entry);
    if (at < 0)
        return false;
    // Removal keeps the order of the other entries, which texts() returns in the same order.
    m_entries.removeAt(at);
    return true;
}
