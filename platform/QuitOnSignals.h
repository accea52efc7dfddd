#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a normal quit of the event loop, so the app ends cleanly.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

Q_SIGNALS:
    void signalReceived(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
};
