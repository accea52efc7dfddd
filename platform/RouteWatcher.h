#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

// Follows the kernel's link, address and route changes over rtnetlink and, after each burst of them, tells
// whether a default route leaves through an interface that is up. Works on the thread it lives on.
class RouteWatcher : public QObject
{
    Q_OBJECT

public:
    explicit RouteWatcher(QObject *parent = nullptr);
    ~RouteWatcher() override;
    RouteWatcher(const RouteWatcher &) = delete;
    RouteWatcher &operator=(const RouteWatcher &) = delete;

    // Subscribes to the kernel's changes, then checks once. When the kernel cannot be asked, unavailable()
    // says why and nothing more is checked.
    void start();

    // Reads the kernel's tables now: empty when they could not be read. A successful read also emits checked().
    std::optional<bool> check();

Q_SIGNALS:
    void checked(bool connected);
    // Only the first failure after a successful read is reported, so a lasting fault is one message.
    void checkFailed(const QString &reason);
    void unavailable(const QString &reason);

private:
    void onReadable();
    void stop();

    int m_events = -1;  // subscribed to the change groups
    int m_queries = -1; // asks for the tables; its answers never mix with the changes
    quint32 m_sequence = 0;
    bool m_failing = false;
    QSocketNotifier *m_notifier = nullptr;
};
