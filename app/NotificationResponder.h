#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>

class NotificationCenter;
class PortStopper;

// What the app does when the user answers an opened-port notification: "View" shows the panel with the
// port highlighted, "Kill" stops the process at once; anything else (a click on the body, a dismissal)
// does nothing.
class NotificationResponder : public QObject
{
    Q_OBJECT

public:
    // `highlightPort` marks the port's row in the panel.
    NotificationResponder(NotificationCenter &center, PortStopper &stopper,
                          std::function<void(qint64 pid, qint64 port)> highlightPort, QObject *parent = nullptr);

    // How the panel is brought up for "View"; without it "View" only highlights.
    void setShowPanel(std::function<void()> showPanel) { m_showPanel = std::move(showPanel); }

    void respond(const QString &action, const QVariantMap &payload);

private:
    PortStopper &m_stopper;
    std::function<void(qint64 pid, qint64 port)> m_highlightPort;
    std::function<void()> m_showPanel;
};
