#pragma once

#include <QObject>

#include <atomic>

// Whether the network is worth trying: a default route on an interface that is up.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static NetworkMonitor &shared();
    [[nodiscard]] bool isConnected() const { return m_connected.load(); }

private:
    NetworkMonitor();
    std::atomic<bool> m_connected{true};
};
