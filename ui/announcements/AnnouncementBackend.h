#pragma once

#include "backend/AppNotification.h"
#include "ui/components/CardBackend.h"

#include <optional>

// The announcement on screen, with the panel's defaults for its type filled in. Its overlay shows while the
// card is open; a dismissal closes it.
class AnnouncementBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the announcement overlay's backend")
    Q_PROPERTY(AppNotification::Type type READ type NOTIFY notificationChanged)
    Q_PROPERTY(qint64 notificationId READ notificationId NOTIFY notificationChanged)
    Q_PROPERTY(QString title READ title NOTIFY notificationChanged)
    Q_PROPERTY(QString message READ message NOTIFY notificationChanged)
    Q_PROPERTY(QString image READ image NOTIFY notificationChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY notificationChanged)
    Q_PROPERTY(QString backLink READ backLink NOTIFY notificationChanged)
    Q_PROPERTY(bool dismissable READ dismissable NOTIFY notificationChanged)
    Q_PROPERTY(QString submitMessage READ submitMessage NOTIFY notificationChanged)

public:
    using CardBackend::CardBackend;

    // The announcement as its overlay shows it: each missing field given the panel's default for the type.
    [[nodiscard]] static AppNotification withPanelDefaults(AppNotification notification);

    // Shows the announcement, or with none removes any still on screen.
    void show(std::optional<AppNotification> notification);
    [[nodiscard]] const std::optional<AppNotification> &notification() const { return m_notification; }

    [[nodiscard]] AppNotification::Type type() const;
    [[nodiscard]] qint64 notificationId() const { return m_notification ? m_notification->id : 0; }
    [[nodiscard]] QString title() const { return m_notification ? m_notification->title : QString(); }
    [[nodiscard]] QString message() const { return m_notification ? m_notification->description : QString(); }
    [[nodiscard]] QString image() const { return text(&AppNotification::image); }
    [[nodiscard]] QString actionText() const { return text(&AppNotification::actionText); }
    [[nodiscard]] QString backLink() const { return text(&AppNotification::backLink); }
    [[nodiscard]] bool dismissable() const { return m_notification && m_notification->dismissable.value_or(true); }
    [[nodiscard]] QString submitMessage() const { return text(&AppNotification::submitMessage); }

Q_SIGNALS:
    void notificationChanged();

private:
    [[nodiscard]] QString text(std::optional<QString> AppNotification::*field) const;

    std::optional<AppNotification> m_notification;
};
