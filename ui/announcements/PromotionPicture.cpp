#include "ui/announcements/PromotionPicture.h"

#include "core/BoundedReply.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace {

// A few hops cover a CDN's usual redirects; more is a loop or something stranger.
constexpr int maxRedirects = 3;
// Enough for a 4096x4096 picture at 32 bits a pixel; a decoder asking for more is refused.
constexpr int allocationLimitMegabytes = 64;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Runs on a pool thread: a large picture takes a while to decode and scale. Null when the body is no picture
// or claims more pixels than allowed.
QImage decode(const QByteArray &body, QSize maxDecodedSize, QSize maxShownSize)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMegabytes);
    // Read from the header alone, before anything is allocated for the pixels.
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.isEmpty() || claimed.width() > maxDecodedSize.width()
        || claimed.height() > maxDecodedSize.height())
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > maxShownSize.width() || image.height() > maxShownSize.height())
        image = image.scaled(maxShownSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

PromotionPicture::PromotionPicture(QObject *parent)
    : QObject(parent)
{
}

PromotionPicture::~PromotionPicture()
{
    // The fetch then resumes, finds this object gone and ends, releasing the reply and the network access.
    startOver();
}

void PromotionPicture::setLimits(Limits limits)
{
    m_limits = limits;
}

void PromotionPicture::setExtraCaCertificates(QList<QSslCertificate> certificates)
{
    if (certificates.isEmpty()) {
        m_tls.reset();
        return;
    }
    // Setting any CA list turns off loading the system's on demand, so they are listed here in full.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    m_tls = tls;
}

void PromotionPicture::load(const QString &address)
{
    startOver();
    const QString text = address.trimmed();
    // QUrl::fromUserInput would make a host of almost any text; only a full address counts.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        setState(Status::None);
        return;
    }
    if (!isHttps(url)) {
        setState(Status::Failed);
        return;
    }
    setState(Status::Loading);
    fetch(url, m_generation);
}

void PromotionPicture::clear()
{
    startOver();
    setState(Status::None);
}

void PromotionPicture::present(Status status, QImage image)
{
    startOver();
    setState(status, std::move(image));
}

void PromotionPicture::startOver()
{
    ++m_generation;
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
    }
}

void PromotionPicture::setState(Status status, QImage image)
{
    if (m_status == status && m_image == image)
        return;
    m_status = status;
    m_image = std::move(image);
    Q_EMIT changed();
}

QCoro::Task<> PromotionPicture::fetch(QUrl url, int generation)
{
    QPointer<PromotionPicture> self(this);
    const Limits limits = m_limits;
    if (!m_network) {
        // Deleted at once when no reply is left; otherwise after the replies' own events, since the last owner may
        // be a fetch resuming from one of them.
        m_network.reset(new QNetworkAccessManager, [](QNetworkAccessManager *network) {
            if (network->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly).isEmpty())
                delete network;
            else
                network->deleteLater();
        });
    }
    // Kept by this frame: the reply belongs to the network access and must outlive the wait on it.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    if (m_tls)
        request.setSslConfiguration(*m_tls);
    QNetworkReply *reply = network->get(request);
    m_reply = reply;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isHttps(reply->url().resolved(target)))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });

    BoundedReply answer = co_await readBounded(reply, limits.deadline, limits.maxBytes);
    if (!self || generation != m_generation)
        co_return;
    m_reply = nullptr;
    const int httpStatus = answer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.timedOut || answer.tooLarge || answer.reply->error() != QNetworkReply::NoError || httpStatus < 200
        || httpStatus > 299) {
        setState(Status::Failed);
        co_return;
    }
    answer.reply.reset();

    QImage image = co_await QtConcurrent::run(decode, std::move(answer.body), limits.maxDecodedSize,
                                              limits.maxShownSize);
    if (!self || generation != m_generation)
        co_return;
    if (image.isNull())
        setState(Status::Failed);
    else
        setState(Status::Ready, std::move(image));
}
