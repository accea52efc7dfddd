#pragma once

#include <QObject>
#include <QVariantMap>

#include "core/PortInfo.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class NotificationCenter;
class PortListModel;
class PortStopper;

// What the app does when the user answers an opened-port notification: "View" shows the panel with the
// port highlighted, "Kill" stops what holds the port at once, as the card's Confirm would (another user's
// listener is asked about first, on the card); anything else (a click on the body, a dismissal) does nothing.
class NotificationResponder : public QObject
{
    Q_OBJECT

public:
    // `ports` is the list the notifications were sent from; `highlightPort` marks the port's row in the panel.
    NotificationResponder(NotificationCenter &center, const PortListModel &ports, PortStopper &stopper,
                          std::function<void(qint64 pid, qint64 port)> highlightPort, QObject *parent = nullptr);

    // How the panel is brought up for "View"; without it "View" only highlights.
    void setShowPanel(std::function<void()> showPanel) { m_showPanel = std::move(showPanel); }
    // How the stop card is opened for a port "Kill" must not stop in one click; without it such a Kill does
    // nothing.
    void setConfirmStop(std::function<void(const PortInfo &)> confirmStop) { m_confirmStop = std::move(confirmStop); }

    void respond(const QString &action, const QVariantMap &payload);

private:
    void kill(PortStopper &stopper, qint64 pid, qint64 port, quint64 socket, std::optional<quint64> startTime);
    static QCoro::Task<> startStop(PortStopper &stopper, PortInfo port);

    const PortListModel &m_ports;
    PortStopper &m_stopper;
    std::function<void(qint64 pid, qint64 port)> m_highlightPort;
    std::function<void()> m_showPanel;
    std::function<void(const PortInfo &)> m_confirmStop;
};
