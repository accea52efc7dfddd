#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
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

// Same scheme, host and port (the scheme's own when none is given).
[[nodiscard]] bool isSameOrigin(const QUrl &a, const QUrl &b);

// Lets `reply` follow a redirect only within `origin`'s origin; one anywhere else aborts it and is handed to
// `refused`. The request must have asked for QNetworkRequest::UserVerifiedRedirectPolicy.
void followRedirectsWithinOrigin(QNetworkReply *reply, const QUrl &origin,
                                 std::function<void(const QUrl &)> refused = {});
