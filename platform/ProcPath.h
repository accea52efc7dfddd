#pragma once

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

// A path under /proc ("{pid}", "{pid}/comm", "{pid}/fd/{fd}"), relative to an open /proc, built in place: a scan
// builds thousands, and neither formats nor allocates for them.
class ProcPath
{
public:
    explicit ProcPath(qint64 pid) { number(pid); }
    ProcPath(qint64 pid, std::string_view name)
        : ProcPath(pid)
    {
        text("/");
        text(name);
    }
    ProcPath(qint64 pid, std::string_view name, qint64 entry)
        : ProcPath(pid, name)
    {
        text("/");
        number(entry);
    }

    [[nodiscard]] const char *c_str() const { return m_text.data(); }

private:
    // The last byte stays 0: a path too long is cut, never unterminated.
    void text(std::string_view part)
    {
        const std::size_t fits = std::min(part.size(), m_text.size() - 1 - m_length);
        part.copy(m_text.data() + m_length, fits);
        m_length += fits;
    }
    void number(qint64 value)
    {
        const auto [end, error] = std::to_chars(m_text.data() + m_length, m_text.data() + m_text.size() - 1, value);
        if (error == std::errc())
            m_length = static_cast<std::size_t>(end - m_text.data());
    }

    std::array<char, 48> m_text{};
    std::size_t m_length = 0;
};
