#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

// co_await sleepFor(duration): resumes on the calling thread's event loop once the time has passed,
// without blocking that thread.
class SleepFor
{
public:
    explicit SleepFor(std::chrono::milliseconds duration)
        : m_duration(duration)
    {
    }

    bool await_ready() const noexcept { return m_duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QTimer::singleShot(m_duration, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}

private:
    std::chrono::milliseconds m_duration;
};

[[nodiscard]] inline SleepFor sleepFor(std::chrono::milliseconds duration)
{
    return SleepFor(duration);
}

// co_await sleepFor(duration, context): as above, but it also ends early, at once, when `context` is destroyed,
// so a task owned by an object never outlives it suspended. The waiter checks whether its object still exists.
class SleepForWithin
{
public:
    SleepForWithin(std::chrono::milliseconds duration, QObject *context)
        : m_duration(duration)
        , m_context(context)
    {
    }

    bool await_ready() const noexcept { return m_duration.count() <= 0 || !m_context; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        auto *timer = new QTimer(m_context);
        timer->setSingleShot(true);
        // Whichever comes first resumes the waiter, once: each cuts the other off.
        auto onDestroyed = std::make_shared<QMetaObject::Connection>();
        QObject::connect(timer, &QTimer::timeout, timer, [timer, waiter, onDestroyed] {
            QObject::disconnect(*onDestroyed);
            timer->deleteLater();
            waiter.resume();
        });
        *onDestroyed = QObject::connect(m_context, &QObject::destroyed, timer, [timer, waiter] {
            timer->stop();
            timer->disconnect();
            waiter.resume();
        });
        timer->start(m_duration);
    }
    void await_resume() const noexcept {}

private:
    std::chrono::milliseconds m_duration;
    QObject *m_context;
};

[[nodiscard]] inline SleepForWithin sleepFor(std::chrono::milliseconds duration, QObject *context)
{
    return SleepForWithin(duration, context);
}
