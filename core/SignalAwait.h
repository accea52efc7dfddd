#pragma once

#include <QObject>

#include <coroutine>

// co_await nextSignal(object, &Class::signal) resumes after the signal's next emission. Unlike qCoro() on a
// signal it takes no arguments from the signal, so it also fits private signals (QProcess::stateChanged)
// without binding their private tag. It resumes from the event loop, once the emission is over, so the
// coroutine may destroy the sender.
template<typename Sender, typename Signal>
class NextSignal
{
public:
    NextSignal(Sender *sender, Signal signal)
        : m_sender(sender)
        , m_signal(signal)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(m_sender, m_signal, m_sender, [waiter] { waiter.resume(); }, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}

private:
    Sender *m_sender;
    Signal m_signal;
};

template<typename Sender, typename Signal>
NextSignal<Sender, Signal> nextSignal(Sender *sender, Signal signal)
{
    return NextSignal<Sender, Signal>(sender, signal);
}
