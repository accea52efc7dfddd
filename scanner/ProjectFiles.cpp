/*
 * Turns the raw bytes of project files into cleaned project names: package.json goes through Qt's
 * JSON parser, the two TOML files through a single-pass line scanner that tracks whether the
 * current table is the one asked for, and go.mod through a scan for its module line. Every name
 * passes through cleanName by way of nonEmpty, so a name that cleans to nothing counts as none
 * rather than as an empty string. TomlLine keeps a view and a cursor that only moves forward, so
 * each question about a line needs a cursor that has not yet been moved.
 */
#include "scanner/ProjectFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace ProjectFiles {

namespace {

// Cleans before testing, so a name made only of spaces or control characters becomes none.
std::optional<QString> nonEmpty(const QString &name)
{
    const QString cleaned = cleanName(name);
    return cleaned.isEmpty() ? std::nullopt : std::optional(cleaned);
}

bool isTomlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Gives -1 for any non-hex character, which ends the digit run in basicString.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// One line of a TOML file, read once from left to right: nothing is ever scanned twice.
class TomlLine
{
public:
    explicit TomlLine(QStringView line)
        : m_line(line)
    {
    }

    // "[[...": an array of tables.
    [[nodiscard]] bool opensArrayOfTables() const { return m_line.trimmed().startsWith(u"[["); }

    // The name of a `[ name ]` header, spaces around it dropped; none when the line is no header.
    std::optional<QStringView> header()
    {
        // Example: "  [ package ]  # x" skips the spaces, eats '[', scans to ']', then trims the
        // trailing space to give "package".
        skipSpace();
        if (!eat(u'['))
            return std::nullopt;
        skipSpace();
        const qsizetype start = m_at;
        while (m_at < m_line.size() && m_line[m_at] != u']' && m_line[m_at] != u'[')
            ++m_at;
        // A second '[' before the ']' (as in "[a[b]"), or no ']' at all, means no header.
        if (m_at == m_line.size() || m_line[m_at] == u'[')
            return std::nullopt;
        qsizetype end = m_at;
        ++m_at; // ]
        if (!onlyCommentLeft())
            return std::nullopt;
        while (end > start && isTomlSpace(m_line[end - 1]))
            --end;
        // "[]" is no header; "[ ]" is one, of a table no project file asks for.
        if (end == start && (start == 0 || m_line[start - 1] == u'['))
            return std::nullopt;
        return m_line.sliced(start, end - start);
    }

    // The value of `name = "..."` or `name = '...'`; none when the line is anything else.
    std::optional<QString> nameValue()
    {
        skipSpace();
        // A key such as "names" gets past this test but then fails at the '=' below, because 's'
        // follows "name".
        if (!m_line.sliced(m_at).startsWith(u"name"))
            return std::nullopt;
        m_at += 4;
        skipSpace();
        if (!eat(u'='))
            return std::nullopt;
        skipSpace();
        std::optional<QString> value;
        // An unquoted value leaves `value` empty, so the line yields none.
        if (eat(u'"'))
            value = basicString();
        else if (eat(u'\''))
            value = literalString();
        // Any text after the closing quote other than a comment rejects the whole line.
        if (!value || !onlyCommentLeft())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (m_at < m_line.size() && isTomlSpace(m_line[m_at]))
            ++m_at;
    }

    bool eat(QChar c)
    {
        if (m_at < m_line.size() && m_line[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Nothing but spaces and perhaps a comment up to the end of the line.
    bool onlyCommentLeft()
    {
        skipSpace();
        return m_at == m_line.size() || m_line[m_at] == u'#';
    }

    // After the opening quote, up to and past the closing one. An escape TOML does not know is kept as written.
    std::optional<QString> basicString()
    {
        QString out;
        while (m_at < m_line.size()) {
            const QChar c = m_line[m_at++];
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out += c;
                continue;
            }
            // A backslash at the end of the line leaves the string unclosed.
            if (m_at == m_line.size())
                return std::nullopt;
            const QChar escape = m_line[m_at++];
            switch (escape.unicode()) {
            case u'"': out += u'"'; break;
            case u'\\': out += u'\\'; break;
            case u'b': out += u'\b'; break;
            case u't': out += u'\t'; break;
            case u'n': out += u'\n'; break;
            case u'f': out += u'\f'; break;
            case u'r': out += u'\r'; break;
            case u'u':
            case u'U': {
                const qsizetype digits = escape == u'u' ? 4 : 8;
                char32_t code = 0;
                qsizetype read = 0;
                // At most eight hex digits are read, so `code` fits in 32 bits and cannot
                // overflow.
                while (read < digits && m_at + read < m_line.size() && hexValue(m_line[m_at + read]) >= 0)
                    code = code * 16 + char32_t(hexValue(m_line[m_at + read++]));
                if (read == digits && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                    out += QString::fromUcs4(&code, 1);
                    m_at += read;
                } else {
                    out += u'\\';
                    out += escape;
                }
                break;
            }
            default:
                out += u'\\';
                out += escape;
            }
        }
        return std::nullopt;
    }

    std::optional<QString> literalString()
    {
        // Literal strings have no escapes, so the next single quote closes the string.
        const qsizetype close = m_line.indexOf(u'\'', m_at);
        if (close < 0)
            return std::nullopt;
        const QString value = m_line.sliced(m_at, close - m_at).toString();
        m_at = close + 1;
        return value;
    }

    QStringView m_line;
    qsizetype m_at = 0;
};

// Example: "v2" and "v10" pass; "v" and "v2a" fail.
bool isMajorVersion(QStringView part)
{
    if (part.size() < 2 || part.front() != u'v')
        return false;
    for (const QChar c : part.sliced(1)) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

QString cleanName(QString name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        QChar &c = name[i];
        // Line and paragraph separators are turned into spaces along with control characters, so
        // the name stays on one line.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u' ';
        // Half a character (a JSON escape can write one) is no text.
        else if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            c = QChar::ReplacementCharacter;
    }
    // Collapses every run of whitespace to one space and trims both ends.
    name = name.simplified();
    if (name.size() > longestName) {
        // Cut between characters, and not so that a space ends it.
        name.truncate(name[longestName - 1].isHighSurrogate() ? longestName - 1 : longestName);
        name = name.trimmed();
    }
    return name;
}

std::optional<QString> packageJsonName(const QByteArray &bytes)
{
    // Invalid JSON or a non-object top level gives an empty object; a missing or non-string "name"
    // then becomes an empty string, which nonEmpty turns into none.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return nonEmpty(document.object().value(QLatin1String("name")).toString());
}

std::optional<QString> tomlName(const QByteArray &bytes, QStringView table)
{
    const QString text = QString::fromUtf8(bytes);
    bool inTable = false;
    // A '\r' before the newline is treated as a space by the scanner, so CRLF files read the same.
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        TomlLine scan(line);
        // "[[bin]]" ends the table the scan was in, so a name inside an array of tables is never
        // taken.
        if (scan.opensArrayOfTables()) {
            inTable = false;
            continue;
        }
        // A fresh TomlLine is used for the header, so the cursor of `scan` stays at the line start
        // for nameValue.
        if (const std::optional<QStringView> header = TomlLine(line).header()) {
            // Headers are compared exactly, so "[package.metadata]" also ends the wanted table.
            inTable = *header == table;
            continue;
        }
        if (!inTable)
            continue;
        // The first name line in the table decides the result; if it cleans to nothing, none is
        // returned and the scan stops.
        if (const std::optional<QString> name = scan.nameValue())
            return nonEmpty(*name);
    }
    return std::nullopt;
}

std::optional<QString> cargoName(const QByteArray &bytes)
{
    return tomlName(bytes, u"package");
}

std::optional<QString> pyprojectName(const QByteArray &bytes)
{
    return tomlName(bytes, u"project");
}

std::optional<QString> goModuleName(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (const QStringView raw : QStringView(text).tokenize(u'\n')) {
        QStringView line = raw.trimmed();
        // Only "module" followed by whitespace or a quote counts; "modules" and a bare "module"
        // are skipped.
        if (!line.startsWith(u"module") || line.size() == 6 || !(line[6].isSpace() || line[6] == u'"'))
            continue;
        line = line.sliced(6);
        if (const qsizetype comment = line.indexOf(u"//"); comment >= 0)
            line = line.first(comment);
        line = line.trimmed();
        if (line.size() >= 2 && (line.front() == u'"' || line.front() == u'`') && line.back() == line.front())
            line = line.sliced(1, line.size() - 2);
        QList<QStringView> parts;
        for (const QStringView part : line.tokenize(u'/', Qt::SkipEmptyParts))
            parts.append(part);
        // Example: "github.com/a/b/v2" splits into four parts, "v2" is dropped and "b" is
        // returned; a path that is only "v2" is kept because the size must be over one.
        if (parts.size() > 1 && isMajorVersion(parts.last()))
            parts.removeLast();
        // The first module line ends the scan, whether or not it gives a name.
        return parts.isEmpty() ? std::nullopt : nonEmpty(parts.last().toString());
    }
    return std::nullopt;
}

} // namespace ProjectFiles
