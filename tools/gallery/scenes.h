#pragma once

// The gallery's screens, apart from how they are rendered.

#include "core/PortInfo.h"
#include "scanner/ProcessDetails.h"

#include <QAnimationDriver>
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

// Animations would otherwise follow the wall clock, and a busy machine would catch a screen at another frame on
// every run. While one of these is alive, animations move only when the gallery steps it, so a picture depends on
// the steps taken alone.
class SteppedAnimationDriver : public QAnimationDriver
{
public:
    static constexpr qint64 stepMs = 16;

    SteppedAnimationDriver();
    ~SteppedAnimationDriver() override;

    // Moves every running animation on by that many frames, the window catching up after each.
    void step(int count);

    void advance() override;
    qint64 elapsed() const override;

protected:
    void start() override;

private:
    // Runs for as long as the driver lives: animations starting and stopping would otherwise stop and restart
    // the driver, and Qt takes the time of each restart from the wall clock.
    class Forever : public QAbstractAnimation
    {
    public:
        int duration() const override { return -1; }

    protected:
        void updateCurrentTime(int) override {}
    };

    qint64 m_elapsed = 0;
    Forever m_forever;
};

} // namespace gallery
