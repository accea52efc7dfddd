/*
 * Reads a network reply into memory under a deadline and a byte cap, aborting it when either is
 * passed, and lets redirects proceed only within one origin. readBounded owns the reply from its
 * first step, so it is released with the result however it ends. A timer and a readyRead handler
 * both write into the coroutine frame's result and are both stopped before it returns.
 * isSameOrigin compares scheme, host and effective port, which the redirect check relies on.
 */
#include "core/BoundedReply.h"

#include "core/SignalAwait.h"

#include <QTimer>

QCoro::Task<BoundedReply> readBounded(QNetworkReply *networkReply, std::chrono::milliseconds timeout, qint64 maxBytes)
{
    BoundedReply result;
    // Taken over first, so the reply is deleted later along with the result even when it times out
    // or is aborted.
    result.reply.reset(networkReply);
    QNetworkReply *reply = networkReply;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&result, reply] {
        result.timedOut = true;
        reply->abort();
    });
    // Connected to this frame's result: cut before the result leaves the frame.
    const QMetaObject::Connection reading = QObject::connect(reply, &QIODevice::readyRead, reply, [&result, reply, maxBytes] {
        if (result.tooLarge)
            return;
        result.body += reply->readAll();
        // With maxBytes 1000, 600 held and 500 arriving, body reaches 1100, so tooLarge is set and
        // the reply aborted; any later readyRead returns at once.
        if (result.body.size() > maxBytes) {
            result.tooLarge = true;
            reply->abort();
        }
    });
    deadline.start(timeout);
    // A reply that has already finished never emits finished again, so awaiting it would hang.
    if (!reply->isFinished())
        co_await nextSignal(reply, &QNetworkReply::finished);
    deadline.stop();
    QObject::disconnect(reading);
    // An aborted reply is closed: nothing is left to read, and reading it only warns.
    if (!result.tooLarge && reply->isOpen())
        result.body += reply->readAll();
    co_return result;
}

namespace {

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QStringLiteral("https") ? 443 : url.scheme() == QStringLiteral("http") ? 80 : -1);
}

} // namespace

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && portOf(a) == portOf(b);
}

void followRedirectsWithinOrigin(QNetworkReply *reply, const QUrl &origin, std::function<void(const QUrl &)> refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, origin, refused = std::move(refused)](const QUrl &target) {
                         // A redirect target may be relative, so it is resolved against the
                         // reply's current URL before being compared.
                         const QUrl next = reply->url().resolved(target);
                         if (isSameOrigin(next, origin)) {
                             // Under the user-verified redirect policy the redirect is followed
                             // only once this signal is emitted.
                             Q_EMIT reply->redirectAllowed();
                             return;
                         }
                         // The refused target is reported before the abort ends the reply.
                         if (refused)
                             refused(next);
                         reply->abort();
                     });
}
