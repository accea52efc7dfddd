#pragma once

#include <QObject>
#include <QThread>

#include <atomic>

class RouteWatcher;

// Whether the network is worth trying: a default route on an interface that is up. The kernel is watched on a
// thread of its own; isConnected() is a plain read from any thread.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    explicit NetworkMonitor(QObject *parent = nullptr);
    ~NetworkMonitor() override;
    NetworkMonitor(const NetworkMonitor &) = delete;
    NetworkMonitor &operator=(const NetworkMonitor &) = delete;

    // True until the first check says otherwise, and whenever the kernel cannot be asked: callers then just try.
    [[nodiscard]] bool isConnected() const { return m_connected.load(); }

    // Checks again now; refreshed() follows once that check is done.
    void refresh();

Q_SIGNALS:
    void connectedChanged(bool connected);
    void refreshed(bool connected);

private:
    void update(bool connected);
    void stop();

    QThread m_thread;
    RouteWatcher *m_watcher = nullptr; // lives on m_thread
    std::atomic<bool> m_connected{true};
};
