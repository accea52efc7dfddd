#include "ui/announcements/AnnouncementBackend.h"

AppNotification AnnouncementBackend::withPanelDefaults(AppNotification notification)
{
    using Type = AppNotification::Type;
    const auto fill = [](std::optional<QString> &field, const QString &fallback) {
        if (!field)
            field = fallback;
    };
    switch (notification.type) {
    case Type::bugReport:
        fill(notification.actionText, QStringLiteral("Report"));
        notification.dismissable = notification.dismissable.value_or(true);
        fill(notification.submitMessage, QStringLiteral("Bug report submitted successfully!"));
        break;
    case Type::rating:
        fill(notification.actionText, QStringLiteral("Rate"));
        notification.dismissable = notification.dismissable.value_or(false);
        fill(notification.submitMessage, QStringLiteral("Thanks for the rating!"));
        break;
    case Type::promotions:
        fill(notification.image, QString());
        fill(notification.actionText, QString());
        fill(notification.backLink, QString());
        notification.dismissable = notification.dismissable.value_or(true);
        break;
    case Type::appUpdateForced:
    case Type::appUpdateInfo:
        fill(notification.actionText, QStringLiteral("Download"));
        fill(notification.backLink, QString());
        notification.dismissable = notification.type == Type::appUpdateInfo;
        break;
    case Type::unknown:
        break;
    }
    return notification;
}

void AnnouncementBackend::show(std::optional<AppNotification> notification)
{
    m_notification = notification ? std::optional(withPanelDefaults(std::move(*notification))) : std::nullopt;
    Q_EMIT notificationChanged();
    if (m_notification)
        openCard();
    else
        closeCard();
}

AppNotification::Type AnnouncementBackend::type() const
{
    return m_notification ? m_notification->type : AppNotification::Type::unknown;
}

QString AnnouncementBackend::text(std::optional<QString> AppNotification::*field) const
{
    return m_notification ? ((*m_notification).*field).value_or(QString()) : QString();
}
