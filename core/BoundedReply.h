#pragma once

#include <QByteArray>
#include <QNetworkReply>

#include <QCoroTask>

#include <chrono>
#include <memory>

// A reply read to its end within a deadline and a size bound: a stalled, endless or huge answer ends
// (aborted), never as a hang or a full memory.
struct BoundedReply
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply{nullptr, [](QNetworkReply *r) { r->deleteLater(); }};
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

// Takes the reply over and waits for it to finish.
[[nodiscard]] QCoro::Task<BoundedReply> readBounded(QNetworkReply *reply, std::chrono::milliseconds timeout,
                                                    qint64 maxBytes);
