/*
 * Holds the announcement shown in the panel's overlay card and carries out its actions through the
 * AnnouncementActions callbacks. show() fills the type's defaults, loads or clears the promotion
 * picture, and opens or closes the card. openLink, close and the submit methods act only on the
 * current announcement and its type. Feedback goes through send, which hands an asynchronous save
 * to the card's submit and marks the announcement as shown once the row is stored.
 */
#include "ui/announcements/AnnouncementBackend.h"

#include "core/Log.h"

AnnouncementBackend::AnnouncementBackend(AnnouncementActions actions, QObject *parent)
    : CardBackend(parent)
    , m_actions(std::move(actions))
    , m_picture(new PromotionPicture(this))
{
}

AppNotification AnnouncementBackend::withPanelDefaults(AppNotification notification)
{
    using Type = AppNotification::Type;
    // Only an absent field is filled, so a value the notification carried stays, even an empty
    // string.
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
        // A rating without its own dismissable flag cannot be cancelled, while bug reports and
        // promotions default to dismissable.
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
        // The update notices ignore any dismissable flag they carry: the forced one never may be
        // dismissed, and the informational one always may.
        notification.dismissable = notification.type == Type::appUpdateInfo;
        break;
    // An unknown type gets no defaults; dismissable() then treats an absent flag as true.
    case Type::unknown:
        break;
    }
    return notification;
}

bool AnnouncementBackend::opensLink(AppNotification::Type type, const QString &link, const QString &websiteUrl)
{
    using Type = AppNotification::Type;
    QString prefix;
    switch (type) {
    case Type::appUpdateForced:
    case Type::appUpdateInfo: {
        // A malformed or host-less website gives an empty host, and then no update link opens.
        const QString host = QUrl(websiteUrl, QUrl::StrictMode).host();
        if (host.isEmpty())
            return false;
        prefix = QStringLiteral("https://") + host + QLatin1Char('/');
        break;
    }
    case Type::promotions:
        prefix = QStringLiteral("https://");
        break;
    default:
        return false;
    }
    if (!link.startsWith(prefix))
        return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

void AnnouncementBackend::show(std::optional<AppNotification> notification)
{
    // The same id while the card is open keeps everything as it is. A closed card with that id is
    // filled and opened afresh.
    if (notification && m_announcement && isOpen() && notification->id == m_announcement->id)
        return;
    m_announcement = notification ? std::optional(withPanelDefaults(std::move(*notification))) : std::nullopt;
    // Only a promotion loads a picture; any other type, or no announcement, clears the previous
    // one.
    if (m_announcement && m_announcement->type == AppNotification::Type::promotions)
        m_picture->load(image());
    else
        m_picture->clear();
    if (m_announcement)
        openCard();
    else
        closeCard();
    // This is emitted on every change, so every property bound to the announcement is read again.
    Q_EMIT announcementChanged();
}

AppNotification::Type AnnouncementBackend::type() const
{
    return m_announcement ? m_announcement->type : AppNotification::Type::unknown;
}

void AnnouncementBackend::openLink()
{
    if (!isOpen() || !m_announcement || !opensLink(type(), backLink(), m_actions.websiteUrl))
        return;
    // Without openUrl the announcement is still marked and the card still closes.
    if (m_actions.openUrl)
        m_actions.openUrl(QUrl(backLink(), QUrl::StrictMode));
    // The forced notice comes back each time it is offered, until the update makes it go.
    if (type() != AppNotification::Type::appUpdateForced)
        markShown();
    closeCard();
}

void AnnouncementBackend::close()
{
    // A non-dismissable announcement returns here without being marked as shown.
    if (!isOpen() || !dismissable())
        return;
    markShown();
    closeCard();
}

void AnnouncementBackend::submitBugReport(const QString &description)
{
    Log::write(QStringLiteral("Bug report submitted"));
    const QString trimmed = description.trimmed();
    Log::write(trimmed.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
    if (trimmed.isEmpty() || type() != AppNotification::Type::bugReport)
        return;
    send({Feedback::BugReport{trimmed}, announcementId()});
}

void AnnouncementBackend::submitRating(int rating, const QString &review)
{
    // A rating of 0 or less means no star was chosen, so nothing is sent.
    if (rating < 1 || type() != AppNotification::Type::rating)
        return;
    const QString trimmed = review.trimmed();
    // A blank review is sent as absent, not as an empty string.
    const std::optional<QString> text = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    send({Feedback::Rating{rating, text}, announcementId()});
}

void AnnouncementBackend::send(Feedback feedback)
{
    // Without a save callback nothing is submitted and the card stays as it is.
    if (!m_actions.saveFeedback)
        return;
    // The task captures copies of the callbacks, the feedback and the id, not this, so a later
    // show() cannot change which announcement gets marked.
    submit([save = m_actions.saveFeedback, mark = m_actions.markShown, feedback = std::move(feedback),
            id = announcementId()]() -> QCoro::Task<bool> {
        const bool stored = co_await save(feedback);
        // Marked even if the card was cancelled meanwhile: the row is in.
        if (stored && mark)
            mark(id);
        co_return stored;
    });
}

void AnnouncementBackend::markShown()
{
    if (m_actions.markShown)
        m_actions.markShown(announcementId());
}

QString AnnouncementBackend::text(std::optional<QString> AppNotification::*field) const
{
    // The pointer to member picks one optional field. An absent field, or no announcement, gives
    // an empty string.
    return m_announcement ? ((*m_announcement).*field).value_or(QString()) : QString();
}
