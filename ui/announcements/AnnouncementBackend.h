#pragma once

#include "backend/AppNotification.h"
#include "backend/Feedback.h"
#include "ui/announcements/PromotionPicture.h"
#include "ui/components/CardBackend.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// What the announcement overlays do outside the panel: the shown list, the feedback rows, the browser.
struct AnnouncementActions
{
    std::function<void(qint64 id)> markShown;
    // Answers whether the row was stored.
    std::function<QCoro::Task<bool>(Feedback feedback)> saveFeedback;
    std::function<void(const QUrl &)> openUrl;
    // The product website: the update notices open links on its host only. Empty: they open none.
    QString websiteUrl;
};

// The announcement on screen, with the panel's defaults for its type filled in, and what its overlay does:
// open the link, send the feedback, mark it as shown, close.
class AnnouncementBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the announcement overlay's backend")
    Q_PROPERTY(AppNotification::Type type READ type NOTIFY announcementChanged)
    Q_PROPERTY(qint64 announcementId READ announcementId NOTIFY announcementChanged)
    Q_PROPERTY(QString title READ title NOTIFY announcementChanged)
    Q_PROPERTY(QString message READ message NOTIFY announcementChanged)
    Q_PROPERTY(QString image READ image NOTIFY announcementChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY announcementChanged)
    Q_PROPERTY(QString backLink READ backLink NOTIFY announcementChanged)
    Q_PROPERTY(bool dismissable READ dismissable NOTIFY announcementChanged)
    Q_PROPERTY(QString submitMessage READ submitMessage NOTIFY announcementChanged)
    Q_PROPERTY(PromotionPicture *picture READ picture CONSTANT)

public:
    explicit AnnouncementBackend(AnnouncementActions actions, QObject *parent = nullptr);

    // The announcement as its overlay shows it: each missing field given the panel's default for the type.
    [[nodiscard]] static AppNotification withPanelDefaults(AppNotification notification);
    // Whether the primary button of an announcement of this type may open the link: an update notice's only
    // under "https://{website host}/", a promotion's under "https://".
    [[nodiscard]] static bool opensLink(AppNotification::Type type, const QString &link, const QString &websiteUrl);

    // Shows the announcement, or with none removes any still on screen. The one already on screen stays as
    // it is, with what the user has typed and a request that runs.
    void show(std::optional<AppNotification> notification);
    [[nodiscard]] const std::optional<AppNotification> &announcement() const { return m_announcement; }

    [[nodiscard]] AppNotification::Type type() const;
    [[nodiscard]] qint64 announcementId() const { return m_announcement ? m_announcement->id : 0; }
    [[nodiscard]] QString title() const { return m_announcement ? m_announcement->title : QString(); }
    [[nodiscard]] QString message() const { return m_announcement ? m_announcement->description : QString(); }
    [[nodiscard]] QString image() const { return text(&AppNotification::image); }
    [[nodiscard]] QString actionText() const { return text(&AppNotification::actionText); }
    [[nodiscard]] QString backLink() const { return text(&AppNotification::backLink); }
    [[nodiscard]] bool dismissable() const { return m_announcement && m_announcement->dismissable.value_or(true); }
    [[nodiscard]] QString submitMessage() const { return text(&AppNotification::submitMessage); }
    [[nodiscard]] PromotionPicture *picture() const { return m_picture; }

    // The primary button of the update notices and the promotion: opens a link that passes, marks the
    // announcement as shown (never the forced notice) and closes. A link that fails changes nothing.
    Q_INVOKABLE void openLink();
    // "Cancel", where the announcement may be dismissed: marks it as shown and closes, even while a request runs.
    void close() override;
    // Sends the trimmed description; a blank one is ignored.
    Q_INVOKABLE void submitBugReport(const QString &description);
    // Sends 1 to 5 stars with the trimmed review, absent when blank; no star is ignored.
    Q_INVOKABLE void submitRating(int rating, const QString &review);

Q_SIGNALS:
    void announcementChanged();

private:
    [[nodiscard]] QString text(std::optional<QString> AppNotification::*field) const;
    void markShown();
    // A stored row is followed by the shown mark, then the success text.
    void send(Feedback feedback);

    AnnouncementActions m_actions;
    std::optional<AppNotification> m_announcement;
    PromotionPicture *m_picture;
};
