/*
 * Reads and writes JSON to and from QVariant while keeping integers and floating-point numbers
 * apart. parse decodes the bytes as UTF-8, then a recursive-descent Reader walks the text with one
 * cursor. Each parse function starts on its value's first character and leaves the cursor just
 * past it. The first failure records a message with its offset, and every caller above it returns
 * none. write walks a QVariant recursively, emitting compact JSON with top-level object members on
 * their own lines, floats always marked as such, and unsupported types as null.
 */
#include "stores/TypedJson.h"

#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace {

// parseValue starts at depth 0 for the document and adds one for each member or element; a value
// deeper than this fails instead of recursing without bound.
constexpr int maxDepth = 128;

class Reader
{
public:
    explicit Reader(const QString &text)
        : m_text(text)
    {
    }

    // Whitespace may surround the value, but any other text after it fails.
    std::optional<QVariant> document()
    {
        skipSpace();
        std::optional<QVariant> value = parseValue(0);
        skipSpace();
        if (value && m_pos != m_text.size())
            return fail(QStringLiteral("unexpected text after the value"));
        return value;
    }

    // Holds only the first failure: fail() leaves it alone once set, so the innermost message
    // survives the return path.
    QString error;

private:
    // Returns nullopt so callers can write `return fail(...)`. The offset is the cursor position
    // in UTF-16 units.
    std::nullopt_t fail(const QString &message)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1 at offset %2").arg(message, QString::number(m_pos));
        return std::nullopt;
    }

    // Only the four JSON whitespace characters; any other space stops the skip and then fails as
    // unexpected text.
    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_pos;
        }
    }

    // Advances only on a full match. A prefix like "tru" leaves the cursor where it was and falls
    // through to number parsing, which fails.
    bool consume(QStringView word)
    {
        if (QStringView(m_text).sliced(m_pos).startsWith(word)) {
            m_pos += word.size();
            return true;
        }
        return false;
    }

    std::optional<QVariant> parseValue(int depth)
    {
        // The depth check comes before dispatch, so the first value past the limit fails.
        if (depth > maxDepth)
            return fail(QStringLiteral("nested too deeply"));
        if (m_pos >= m_text.size())
            return fail(QStringLiteral("unexpected end"));
        const QChar c = m_text[m_pos];
        if (c == u'{')
            return parseObject(depth);
        if (c == u'[')
            return parseArray(depth);
        if (c == u'"') {
            std::optional<QString> s = parseString();
            return s ? std::optional<QVariant>(*s) : std::nullopt;
        }
        // Words match by prefix only: "nullx" consumes "null", and the caller then fails at 'x'.
        if (consume(u"true"))
            return QVariant(true);
        if (consume(u"false"))
            return QVariant(false);
        if (consume(u"null"))
            return QVariant();
        return parseNumber();
    }

    // Called on '{'. A repeated member name keeps its last value, since insert replaces, and
    // members come back sorted by key, not in written order.
    std::optional<QVariant> parseObject(int depth)
    {
        ++m_pos; // {
        QVariantMap map;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == u'}') {
            ++m_pos;
            return map;
        }
        // After a comma the loop demands another member, so a trailing comma, as in {"a":1,},
        // fails with "expected a member name".
        while (true) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != u'"')
                return fail(QStringLiteral("expected a member name"));
            std::optional<QString> key = parseString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != u':')
                return fail(QStringLiteral("expected ':'"));
            ++m_pos;
            skipSpace();
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            map.insert(*key, *value);
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == u',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == u'}') {
                ++m_pos;
                return map;
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    std::optional<QVariant> parseArray(int depth)
    {
        ++m_pos; // [
        QVariantList list;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == u']') {
            ++m_pos;
            return list;
        }
        // A trailing comma, as in [1,], sends ']' to parseValue, which ends in parseNumber's "bad
        // value".
        while (true) {
            skipSpace();
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == u',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == u']') {
                ++m_pos;
                return list;
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    // Reads exactly four hex digits into one UTF-16 unit, and moves the cursor only on success;
    // "00e9" gives 0xE9.
    std::optional<char16_t> hex4()
    {
        if (m_pos + 4 > m_text.size())
            return std::nullopt;
        char16_t value = 0;
        for (qsizetype i = m_pos; i < m_pos + 4; ++i) {
            const char16_t d = m_text[i].unicode();
            int nibble = 0;
            if (d >= u'0' && d <= u'9')
                nibble = d - u'0';
            else if (d >= u'a' && d <= u'f')
                nibble = d - u'a' + 10;
            else if (d >= u'A' && d <= u'F')
                nibble = d - u'A' + 10;
            else
                return std::nullopt;
            value = static_cast<char16_t>(value * 16 + nibble);
        }
        m_pos += 4;
        return value;
    }

    // Called on the opening quote; returns with the cursor just past the closing one.
    std::optional<QString> parseString()
    {
        ++m_pos; // opening quote
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == u'"')
                return out;
            // Raw characters below U+0020, such as a literal newline, are refused; inside a string
            // they must be escaped.
            if (c.unicode() < 0x20) {
                fail(QStringLiteral("control character in a string"));
                return std::nullopt;
            }
            if (c != u'\\') {
                out += c;
                continue;
            }
            // A backslash as the last character falls out of the loop to the unterminated-string
            // failure.
            if (m_pos >= m_text.size())
                break;
            const QChar escape = m_text[m_pos++];
            switch (escape.unicode()) {
            case u'"': out += u'"'; break;
            case u'\\': out += u'\\'; break;
            case u'/': out += u'/'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'u': {
                const std::optional<char16_t> unit = hex4();
                if (!unit) {
                    fail(QStringLiteral("bad \\u escape"));
                    return std::nullopt;
                }
                out += QChar(*unit);
                break;
            }
            default:
                fail(QStringLiteral("bad escape"));
                return std::nullopt;
            }
        }
        fail(QStringLiteral("unterminated string"));
        return std::nullopt;
    }

    // Checks the JSON number grammar by hand before converting: an optional minus, an integer part
    // with no leading zero ("0" passes, "01" fails), then an optional fraction and exponent, each
    // needing at least one digit.
    std::optional<QVariant> parseNumber()
    {
        const qsizetype start = m_pos;
        const auto digits = [this] {
            const qsizetype from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
                ++m_pos;
            return m_pos - from;
        };
        bool integral = true;
        if (m_pos < m_text.size() && m_text[m_pos] == u'-')
            ++m_pos;
        const qsizetype intStart = m_pos;
        const qsizetype intDigits = digits();
        // A character no other branch took, such as ']' or a bare word, also arrives here with no
        // digits, hence the message "bad value".
        if (intDigits == 0 || (intDigits > 1 && m_text[intStart] == u'0'))
            return fail(QStringLiteral("bad value"));
        if (m_pos < m_text.size() && m_text[m_pos] == u'.') {
            ++m_pos;
            integral = false;
            if (digits() == 0)
                return fail(QStringLiteral("bad number"));
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == u'e' || m_text[m_pos] == u'E')) {
            ++m_pos;
            integral = false;
            if (m_pos < m_text.size() && (m_text[m_pos] == u'+' || m_text[m_pos] == u'-'))
                ++m_pos;
            if (digits() == 0)
                return fail(QStringLiteral("bad number"));
        }
        const QStringView literal = QStringView(m_text).sliced(start, m_pos - start);
        bool ok = false;
        // A literal with no fraction or exponent becomes qint64 when it fits; one that overflows,
        // such as 9223372036854775808, falls through to a double.
        if (integral) {
            const qint64 value = literal.toLongLong(&ok);
            if (ok)
                return QVariant(value);
        }
        // The C locale keeps '.' as the decimal point whatever the app's locale is. A result that
        // reports failure but came back infinite is kept rather than refused.
        const double value = QLocale::c().toDouble(literal, &ok);
        if (!ok && !std::isinf(value))
            return fail(QStringLiteral("bad number"));
        return QVariant(value);
    }

    // A reference, so the Reader must not outlive the string it was given; in parse, both live in
    // the same scope.
    const QString &m_text;
    qsizetype m_pos = 0;
};

void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (u < 0x20 || c.isSurrogate()) {
                // Lone surrogates cannot be UTF-8; escaping keeps them exact.
                out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1();
            } else {
                out += QString(c).toUtf8();
            }
        }
    }
    out += '"';
}

void writeValue(QByteArray &out, const QVariant &value, int depth)
{
    // depth serves only layout: at 0, an object puts each member on its own indented line.
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    // The signed and narrower integer types go through toLongLong; ULongLong and ULong use
    // toULongLong so values above the qint64 maximum keep their digits.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        out += QByteArray::number(value.toLongLong());
        return;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        out += QByteArray::number(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity. null keeps the output parseable, but such a value reads
        // back as an invalid QVariant, not as a double.
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        // The shortest form that reads back to the same double prints 5.0 as "5", so ".0" is
        // appended to make it parse back as a double rather than a qint64.
        QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        if (!text.contains('.') && !text.contains('e'))
            text += ".0";
        out += text;
        return;
    }
    case QMetaType::QString:
        writeString(out, value.toString());
        return;
    case QMetaType::QVariantList:
    // A QStringList becomes an array of strings through toList.
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out += '[';
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i)
                out += ',';
            writeValue(out, list.at(i), depth + 1);
        }
        out += ']';
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out += '{';
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            if (depth == 0)
                out += "\n  ";
            writeString(out, it.key());
            out += depth == 0 ? ": " : ":";
            writeValue(out, it.value(), depth + 1);
        }
        // An empty top-level object stays "{}" on one line.
        if (depth == 0 && !map.isEmpty())
            out += '\n';
        out += '}';
        return;
    }
    default:
        // Any other type, an invalid QVariant among them, becomes null, which parse reads back as
        // an invalid QVariant.
        out += "null";
    }
}

} // namespace

std::optional<QVariant> TypedJson::parse(const QByteArray &utf8, QString *error)
{
    // With a stateless decoder, hasError after one decode call reports any malformed UTF-8 in the
    // whole input before parsing starts.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    if (decoder.hasError()) {
        if (error)
            *error = QStringLiteral("not UTF-8");
        return std::nullopt;
    }
    Reader reader(text);
    std::optional<QVariant> value = reader.document();
    if (!value && error)
        *error = reader.error;
    return value;
}

QByteArray TypedJson::write(const QVariant &value)
{
    QByteArray out;
    writeValue(out, value, 0);
    // The trailing newline ends the file, and parse skips it as whitespace.
    out += '\n';
    return out;
}
