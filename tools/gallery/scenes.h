#pragma once

// The gallery's screens, apart from how they are rendered.

#include "core/PortInfo.h"
#include "scanner/ProcessDetails.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

class PanelController;
class PortScanner;
class QQuickItem;
struct PanelStores;

namespace gallery {

// One screen: the panel in a given state.
struct Scene
{
    QString name;
    // Sets the state once the panel is on screen.
    std::function<void(PanelController &, PortScanner &, PanelStores &, QQuickItem &)> arrange;
    bool scanned = true;
    bool withPorts = true;
    bool notificationsAllowed = true;
    // How long sending feedback takes in this scene.
    std::chrono::milliseconds saveTakes{0};
};

// Every screen, in the order they are rendered.
QList<Scene> scenes();

// The rows a scene with ports lists, and what the scanner read from /proc for their processes.
const QList<PortInfo> &samplePorts();
ProcessDetailsTable sampleDetails();

// Lets timers and animations run for that long.
void wait(int ms);

} // namespace gallery
