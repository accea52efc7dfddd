/*
 * Empties the kill history through the shared card submit, which then shows success and closes the
 * card.
 */
#include "ui/history/ClearHistoryBackend.h"

#include "stores/KilledPortHistory.h"

ClearHistoryBackend::ClearHistoryBackend(KilledPortHistory &history, QObject *parent)
    : CardBackend(parent)
    , m_history(history)
{
}

void ClearHistoryBackend::confirm()
{
    submit([this]() -> QCoro::Task<bool> {
        m_history.clear();
        co_return true;
    });
}
