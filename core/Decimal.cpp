/*
 * Parses decimal integers strictly: empty text, any non-digit, or a value outside 64 bits gives no
 * value instead of a clamped one. The signed parser builds its value downward from zero; the
 * unsigned one serves both UTF-16 and byte text through one template.
 */
#include "core/Decimal.h"

#include <limits>

std::optional<qint64> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;

    // Accumulate as a negative number so that the lowest 64-bit value reads too.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const int digit = u - u'0';
        // Checked before multiplying, so the step never overflows: at the last digit of
        // "-9223372036854775808" value is -922337203685477580, equal to (min + 8) / 10, so 8 is
        // accepted.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "+9223372036854775808" reads as min, which has no positive counterpart.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {

char16_t codeOf(QChar c)
{
    return c.unicode();
}

char16_t codeOf(char c)
{
    // The unsigned char cast makes bytes from 0x80 up codes 128 to 255, not negative values, so
    // they fail the digit test.
    return static_cast<unsigned char>(c);
}

template<typename Text>
std::optional<quint64> unsignedDecimal(const Text &text)
{
    if (text.empty())
        return std::nullopt;
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    quint64 value = 0;
    for (const auto c : text) {
        const char16_t u = codeOf(c);
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const auto digit = static_cast<quint64>(u - u'0');
        // Rejects any digit that would carry value past the 64-bit unsigned maximum.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<quint64> parseUnsignedDecimal(QStringView text)
{
    return unsignedDecimal(text);
}

std::optional<quint64> parseUnsignedDecimal(std::string_view text)
{
    return unsignedDecimal(text);
}
