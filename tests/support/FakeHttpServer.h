#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

// A loopback HTTP server that answers every request with the same raw bytes, optionally after a delay;
// `endless` keeps writing after the answer. It counts the requests it saw and keeps what they sent.
class FakeHttpServer : public QTcpServer
{
public:
    explicit FakeHttpServer(QByteArray response, std::chrono::milliseconds delay = {}, bool endless = false)
        : m_response(std::move(response))
        , m_delay(delay)
        , m_endless(endless)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Runs before the answering slot below, so it sees the same bytes before they are read.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray incoming = socket->peek(socket->bytesAvailable());
                    received += incoming;
                    if (!queued.isEmpty() && incoming.contains("\r\n\r\n") && !socket->property("answered").toBool())
                        m_response = queued.takeFirst();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++requests;
                    QTimer::singleShot(m_delay, socket, [this, socket] { answer(socket); });
                });
            }
        });
    }

    static QByteArray response(int status, const QByteArray &contentType, const QByteArray &body,
                               qint64 declaredLength = -1)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType
               + "\r\nContent-Length: " + QByteArray::number(declaredLength < 0 ? body.size() : declaredLength)
               + "\r\nConnection: close\r\n\r\n" + body;
    }

    [[nodiscard]] QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    int requests = 0;
    // Every byte the clients sent, requests and bodies.
    QByteArray received;
    // While not empty, each request takes its answer from the front of this list instead, and that answer
    // stays for the requests after the list runs out.
    QList<QByteArray> queued;

private:
    void answer(QTcpSocket *socket)
    {
        socket->write(m_response);
        if (m_endless) {
            auto *drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            drip->start(50);
        } else {
            socket->disconnectFromHost();
        }
    }

    QByteArray m_response;
    std::chrono::milliseconds m_delay;
    bool m_endless;
};
