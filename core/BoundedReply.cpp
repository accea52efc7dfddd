#include "core/BoundedReply.h"

#include "core/SignalAwait.h"

#include <QTimer>

QCoro::Task<BoundedReply> readBounded(QNetworkReply *networkReply, std::chrono::milliseconds timeout, qint64 maxBytes)
{
    BoundedReply result;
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
        if (result.body.size() > maxBytes) {
            result.tooLarge = true;
            reply->abort();
        }
    });
    deadline.start(timeout);
    if (!reply->isFinished())
        co_await nextSignal(reply, &QNetworkReply::finished);
    deadline.stop();
    QObject::disconnect(reading);
    // An aborted reply is closed: nothing is left to read, and reading it only warns.
    if (!result.tooLarge && reply->isOpen())
        result.body += reply->readAll();
    co_return result;
}
