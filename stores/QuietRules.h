#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Ports and commands whose opening raises no notification. Stored as one array, each entry a port number (an
// integer from 1 to 65535) or a command name (a text); any other entry, or a repeated one, is passed over.
class QuietRules
{
public:
    static constexpr qsizetype maxNameLength = 100;

    QuietRules() = default;

    [[nodiscard]] static QuietRules fromStored(const QVariant &stored);
    // A typed entry as stored: digits alone are a port, anything else a command name, trimmed. None for a blank
    // text, a number that is no port, or a name past maxNameLength.
    [[nodiscard]] static std::optional<QVariant> entryFromText(const QString &text);

    // A port rule matches the port; a name rule the listed command or the program behind it, ignoring case.
    [[nodiscard]] bool silences(const QString &command, const QString &program, qint64 port) const;

    [[nodiscard]] const QVariantList &stored() const { return m_entries; }
    // As the settings list shows them, in stored order.
    [[nodiscard]] QStringList texts() const;
    // False when an equal entry (a name in any case) is there already.
    bool add(const QVariant &entry);
    bool remove(const QVariant &entry);

private:
    [[nodiscard]] qsizetype indexOf(const QVariant &entry) const;

    QVariantList m_entries;
};
