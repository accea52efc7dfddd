#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The promotional picture on an announcement card, fetched over https in the background. However slow, large or
// malformed the answer, the panel never waits for it and never holds more than the limits allow: one request
// at a time, the body cut at maxBytes, the decoded size checked before a pixel is decoded.
class PromotionPicture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The announcement overlay's backend owns the picture")
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)

public:
    // None: no usable address, the card shows its symbol instead.
    enum class Status { None, Loading, Ready, Failed };
    Q_ENUM(Status)

    struct Limits
    {
        std::chrono::milliseconds deadline{10000};
        qint64 maxBytes = 4 * 1024 * 1024;
        // Larger is refused undecoded: a small file can claim a gigantic picture.
        QSize maxDecodedSize{4096, 4096};
        // Larger is scaled down to fit, aspect kept.
        QSize maxShownSize{640, 300};
    };

    explicit PromotionPicture(QObject *parent = nullptr);
    ~PromotionPicture() override;

    // Applies from the next load.
    void setLimits(Limits limits);
    // Trust these certificates too (tests' own loopback server); the system's stay trusted.
    void setExtraCaCertificates(QList<QSslCertificate> certificates);

    // Starts afresh; an earlier load's late result is dropped.
    void load(const QString &address);
    // Back to None; a running load's result is dropped.
    void clear();
    // Shows a picture obtained elsewhere (the screen gallery's samples) or a state, with no request.
    void present(Status status, QImage image = {});

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] QImage image() const { return m_image; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> fetch(QUrl url, int generation);
    // Ends the running request, if any, and makes any result still on its way stale.
    void startOver();
    void setState(Status status, QImage image = {});

    Limits m_limits;
    std::optional<QSslConfiguration> m_tls;
    // Shared with the running fetch, so a reply outlives this object until its fetch has seen it end.
    std::shared_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    int m_generation = 0;
    Status m_status = Status::None;
    QImage m_image;
};
