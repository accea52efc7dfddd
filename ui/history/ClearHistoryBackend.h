#pragma once

#include "ui/components/CardBackend.h"

class KilledPortHistory;

// The question before the kill history is emptied.
class ClearHistoryBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the clear-history confirmation")

public:
    explicit ClearHistoryBackend(KilledPortHistory &history, QObject *parent = nullptr);

    Q_INVOKABLE void request() { openCard(); }
    // Empties the history once, however often it is pressed.
    Q_INVOKABLE void confirm();

private:
    KilledPortHistory &m_history;
};
