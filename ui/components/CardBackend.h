#pragma once

#include <QObject>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

// What every dialog card shares: whether it is open, and the one way it submits: busy while the action
// runs, then the success text, and the card closes itself two seconds later. A failed action leaves the card
// open with what the user entered; a second submit while one runs or after it succeeded does nothing.
class CardBackend : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes each card's backend")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY succeededChanged)

public:
    static constexpr std::chrono::milliseconds successDuration{2000};

    using QObject::QObject;

    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool succeeded() const { return m_succeeded; }

    // Cancel or dismiss: refused while the action runs, unless a card says otherwise.
    Q_INVOKABLE virtual void close();

Q_SIGNALS:
    void openChanged();
    void busyChanged();
    void succeededChanged();
    // The card closed itself after a successful submit.
    void finished();

protected:
    // Opens the card afresh: nothing submitted yet.
    void openCard();
    // Closes it whatever it is doing.
    void closeCard();
    QCoro::Task<> submit(std::function<QCoro::Task<bool>()> action);
    // Called when the card closes, by the user or by itself.
    virtual void closed() {}

private:
    void setBusy(bool busy);
    void setSucceeded(bool succeeded);

    bool m_open = false;
    bool m_busy = false;
    bool m_succeeded = false;
    // Each opening counts: a success timer never closes a card opened after it.
    int m_opening = 0;
};
