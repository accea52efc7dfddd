/*
 * A Clock whose wall time and steady time both move only through advance(), and by the same
 * offset, so code that times with either one sees the same elapsed span.
 */
#pragma once

#include "core/Clock.h"

// A clock that stands still until the test moves it.
class ManualClock : public Clock
{
public:
    [[nodiscard]] QDateTime now() const override { return m_wall.addMSecs(m_offset.count()); }
    [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override { return m_steady + m_offset; }

    void advance(std::chrono::milliseconds by) { m_offset += by; }

private:
    QDateTime m_wall = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // Real steady time taken at construction.
    std::chrono::steady_clock::time_point m_steady = std::chrono::steady_clock::now();
    std::chrono::milliseconds m_offset{0};
};
