/*
 * Collects each line that Log hands to its listeners between construction and destruction, so a
 * test can check what was logged. The listener appends under a mutex that every reader also takes.
 * lines() returns a copy of the list, and the filters work on that copy.
 */
#pragma once

#include "core/Log.h"

#include <QMutex>
#include <QStringList>

// Records every log line written while it lives.
class LogCapture
{
public:
    LogCapture()
        : m_id(Log::addListener([this](const QString &line) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
        }))
    {
    }
    ~LogCapture() { Log::removeListener(m_id); }
    // Not copyable, because the registered listener captures this object's address.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    [[nodiscard]] QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
    [[nodiscard]] int count(const QString &line) const { return static_cast<int>(lines().count(line)); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    int m_id;
};
