#include "NetworkMonitor.h"

NetworkMonitor::NetworkMonitor() = default;

NetworkMonitor &NetworkMonitor::shared()
{
    static NetworkMonitor *monitor = new NetworkMonitor();
    return *monitor;
}
