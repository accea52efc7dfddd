#pragma once

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

// A loopback HTTPS server with the certificate in tests/support/tls, which a client trusts only when told to.
// Each request is answered as the mode says. It counts the requests it saw and the connections the client
// closed before the server was done with them: what a client that gives up on a request does.
// Needs KESTRUM_TEST_TLS_DIR defined as that folder's path.
class FakeHttpsServer : public QSslServer
{
public:
    enum class Mode {
        // Writes the given bytes and closes.
        Answer,
        // Accepts the request and never answers.
        Stall,
        // Writes the given bytes (headers, as a rule), then more body forever.
        Endless,
    };

    explicit FakeHttpsServer(Mode mode, QByteArray response = {})
        : m_mode(mode)
        , m_response(std::move(response))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate());
        tls.setPrivateKey(privateKey());
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(tls);
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    [[nodiscard]] static QSslCertificate certificate()
    {
        return QSslCertificate(read("cert.pem"), QSsl::Pem);
    }

    [[nodiscard]] static QByteArray response(int status, const QByteArray &contentType, const QByteArray &body)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType
               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    [[nodiscard]] QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

    int requests = 0;
    int dropped = 0;

private:
    static QByteArray read(const char *name)
    {
        QFile file(QStringLiteral(KESTRUM_TEST_TLS_DIR "/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the test certificate %s", qPrintable(file.fileName()));
        return file.readAll();
    }

    static QSslKey privateKey() { return QSslKey(read("key.pem"), QSsl::Rsa, QSsl::Pem); }

    void serve(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (!socket->property("done").toBool())
                ++dropped;
            m_received.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            m_received[socket] += socket->readAll();
            if (!m_received[socket].contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            m_received.remove(socket);
            socket->setProperty("answered", true);
            ++requests;
            answer(socket);
        });
    }

    void answer(QTcpSocket *socket)
    {
        switch (m_mode) {
        case Mode::Answer:
            socket->write(m_response);
            socket->setProperty("done", true);
            socket->disconnectFromHost();
            break;
        case Mode::Stall:
            break;
        case Mode::Endless: {
            socket->write(m_response);
            // Kept well ahead of a reader, so the client's limit is what ends it.
            auto *drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] {
                if (socket->bytesToWrite() < 256 * 1024)
                    socket->write(QByteArray(64 * 1024, 'x'));
            });
            drip->start(5);
            break;
        }
        }
    }

    Mode m_mode;
    QByteArray m_response;
    QHash<QTcpSocket *, QByteArray> m_received;
};
