/*
 * Keeps a card's open, busy and succeeded flags and runs its submits; m_opening counts every open
 * and close, and a submit that finds it changed after an await stops without touching the card.
 */
#include "ui/components/CardBackend.h"

#include "core/Sleep.h"

#include <QPointer>

void CardBackend::close()
{
    if (!m_busy)
        closeCard();
}

void CardBackend::openCard()
{
    // Bumped on opening too, so a submit still running from an earlier opening is dropped.
    ++m_opening;
    setBusy(false);
    setSucceeded(false);
    if (!m_open) {
        m_open = true;
        Q_EMIT openChanged();
    }
}

void CardBackend::closeCard()
{
    ++m_opening;
    if (!m_open)
        return;
    m_open = false;
    closed();
    Q_EMIT openChanged();
}

QCoro::Task<> CardBackend::submit(std::function<QCoro::Task<bool>()> action)
{
    if (!m_open || m_busy || m_succeeded)
        co_return;
    QPointer<CardBackend> self(this);
    const int opening = m_opening;
    setBusy(true);
    const bool ok = co_await action();
    // The card may have been destroyed, closed or reopened while the action ran.
    if (!self || opening != m_opening)
        co_return;
    setBusy(false);
    if (!ok)
        co_return;
    setSucceeded(true);
    co_await sleepFor(successDuration, this);
    if (!self || opening != m_opening)
        co_return;
    closeCard();
    Q_EMIT finished();
}

void CardBackend::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void CardBackend::setSucceeded(bool succeeded)
{
    if (m_succeeded == succeeded)
        return;
    m_succeeded = succeeded;
    Q_EMIT succeededChanged();
}
