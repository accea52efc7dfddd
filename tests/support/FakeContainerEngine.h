/*
 * Each accepted socket buffers its bytes in m_pending until a full header block has arrived. read
 * then parses the request line once, records it, and picks a status and body by method and path.
 * answer writes them in the framing the Delivery field chooses and disconnects. Tests set the
 * public fields before a client connects and inspect requests, stopGraces and answersSent
 * afterwards. Member order matters: the folder must exist before the socket path is built from it,
 * and m_pending must exist before the server.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <optional>

// A container engine's API on a real unix socket: HTTP/1.1, one request a connection, the listing from recorded
// bodies and stops answered with the status it is told. It keeps every request's method and path, and can
// answer late, too much, or in chunks.
class FakeContainerEngine
{
public:
    // One setting for the whole engine: it applies to every answer, 404s included.
    enum class Delivery {
        Plain,             // Content-Length
        Chunked,           // Transfer-Encoding: chunked, a few pieces
        Slow,              // the answer only after `slowDelay`
        Oversized,         // chunks without end past `oversizedBytes`
        OversizedDeclared, // a Content-Length of `oversizedBytes`, and the bytes
    };
    // The two first words of the request line; a query string stays part of the path.
    struct Request
    {
        QByteArray method;
        QByteArray path;
    };

    // An empty path puts the socket in a folder of its own.
    explicit FakeContainerEngine(QString socketPath = {})
        : m_socketPath(socketPath.isEmpty() ? m_folder.filePath(QStringLiteral("engine.sock")) : std::move(socketPath))
    {
        // Only the user that created the socket may connect to it.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        // A failed listen is not fatal here; tests check it through isListening.
        m_listening = m_server.listen(m_socketPath);
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several clients, so the loop drains them all.
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                // Frees each socket once answer has disconnected it or the client has gone.
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                // Drops the socket's buffered bytes, so the map keeps no entry for a freed socket.
                QObject::connect(socket, &QObject::destroyed, &m_server, [this, socket] { m_pending.remove(socket); });
                // A request may arrive over several readyRead signals; read accumulates them.
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
    }

    [[nodiscard]] bool isListening() const { return m_listening; }
    [[nodiscard]] QString socketPath() const { return m_socketPath; }
    // The DOCKER_HOST form of the socket path.
    [[nodiscard]] QString dockerHost() const { return QStringLiteral("unix://") + m_socketPath; }

    // A Docker Engine's listing: published on both families, a link alias, an unpublished and a UDP port.
    static QByteArray dockerListing()
    {
        // Four containers, all running. The second has two names, one of them nested under the
        // first container's name. The third has no ImageID, HostConfig or Mounts. The fourth has
        // an image id as its Image and no ports.
        return R"json([
  {"Id": "8dfafdbc3a40f3ae9c4a1e3d9c2f0b5e6a7d8c9b0a1f2e3d4c5b6a7f8e9d0c1b",
   "Names": ["/web-frontend"], "Image": "nginx:1.25-alpine",
   "ImageID": "sha256:2b7b5e5a0f7d1c3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e",
   "Command": "/docker-entrypoint.sh nginx -g 'daemon off;'", "Created": 1718031102,
   "Ports": [{"IP": "0.0.0.0", "PrivatePort": 80, "PublicPort": 8080, "Type": "tcp"},
             {"IP": "::", "PrivatePort": 80, "PublicPort": 8080, "Type": "tcp"},
             {"PrivatePort": 443, "Type": "tcp"}],
   "Labels": {"com.docker.compose.project": "shop", "com.docker.compose.service": "web"},
   "State": "running", "Status": "Up 2 hours", "HostConfig": {"NetworkMode": "shop_default"},
   "NetworkSettings": {"Networks": {"shop_default": {"IPAddress": "172.18.0.3", "Gateway": "172.18.0.1"}}},
   "Mounts": []},
  {"Id": "4c1e0f7a9b2d3e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0e1f2a3b",
   "Names": ["/web-frontend/db", "/shop-db"], "Image": "postgres:16",
   "ImageID": "sha256:9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b",
   "Command": "docker-entrypoint.sh postgres", "Created": 1718031090,
   "Ports": [{"IP": "127.0.0.1", "PrivatePort": 5432, "PublicPort": 15432, "Type": "tcp"}],
   "Labels": {"com.docker.compose.project": "shop"}, "State": "running", "Status": "Up 2 hours (healthy)",
   "HostConfig": {"NetworkMode": "shop_default"}, "NetworkSettings": {"Networks": {}},
   "Mounts": [{"Type": "volume", "Name": "shop_pgdata", "Destination": "/var/lib/postgresql/data"}]},
  {"Id": "f00dcafe0123456789abcdef0123456789abcdef0123456789abcdef01234567",
   "Names": ["/dns-cache"], "Image": "coredns/coredns:1.11.1",
   "Command": "/coredns -conf /etc/coredns/Corefile", "Created": 1718020000,
   "Ports": [{"IP": "0.0.0.0", "PrivatePort": 53, "PublicPort": 5353, "Type": "udp"},
             {"IP": "0.0.0.0", "PrivatePort": 9153, "PublicPort": 9153, "Type": "tcp"}],
   "Labels": {}, "State": "running", "Status": "Up 5 hours"},
  {"Id": "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d",
   "Names": ["/queue-worker"], "Image": "sha256:77aa1bc2d3e4",
   "Command": "python -m worker", "Created": 1718031200, "Ports": [],
   "Labels": {}, "State": "running", "Status": "Up 3 minutes"}
]
)json";
    }

    // Podman's Docker-compatible listing: an empty host address for every address, "Ports": null.
    static QByteArray podmanListing()
    {
        // Three containers; the last belongs to a pod and has an empty Command.
        return R"json([
{"Id":"3e2d1c0b9a8f7e6d5c4b3a29180706f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9","Names":["/redis-cache"],
"Image":"docker.io/library/redis:7","ImageID":"sha256:e4d3c2b1a0f9","Command":"redis-server","Created":1718030500,
"Ports":[{"IP":"","PrivatePort":6379,"PublicPort":6379,"Type":"tcp"}],
"Labels":{"io.podman.compose.project":"dev"},
"State":"running","Status":"Up 10 minutes","SizeRw":0,"SizeRootFs":0,"Mounts":[],"Pod":""},
{"Id":"5b4a39281706f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29180","Names":["/api"],
"Image":"localhost/api:dev","ImageID":"sha256:a0f9e8d7c6b5","Command":"node server.js","Created":1718030600,
"Ports":[{"IP":"::1","PrivatePort":3000,"PublicPort":3000,"Type":"tcp"}],"Labels":{},"State":"running",
"Status":"Up 9 minutes","Mounts":[],"Pod":""},
{"Id":"6c5b4a39281706f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a291","Names":["/infra-pause"],
"Image":"localhost/podman-pause:4.3.1","Command":"","Created":1718030400,"Ports":null,"Labels":{},
"State":"running","Status":"Up 11 minutes","Mounts":[],"Pod":"7d6c5b4a3928"}]
)json";
    }

    // What the listing and the stops answer.
    QByteArray listingBody = dockerListing();
    // Used only for GET /containers/json; listingBody is sent as it is, whatever the status.
    int listingStatus = 200;
    // With the default 204, answer sends no body, so stopBody is dropped.
    int stopStatus = 204;
    // Left empty with a 404 status, a "No such container" message naming the id is sent instead.
    QByteArray stopBody;
    // A container's details: its stop grace as `docker run --stop-timeout` sets it (none: the engine's default).
    int inspectStatus = 200;
    // When set, it is written as Config.StopTimeout in the inspect body; otherwise Config stays
    // {}.
    std::optional<int> stopTimeout;
    Delivery delivery = Delivery::Plain;
    std::chrono::milliseconds slowDelay{30000};
    // Oversized sends more than this many body bytes; OversizedDeclared sends exactly this many.
    qint64 oversizedBytes = 1024 * 1024;

    // One entry per connection, in arrival order, including requests answered with 404.
    QList<Request> requests;
    QList<int> stopGraces; // the t= each stop asked for
    // Counted when the writing starts, so a Slow answer counts only once its timer fires.
    int answersSent = 0;

private:
    void read(QLocalSocket *socket)
    {
        // operator[] creates the buffer on the socket's first data.
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        // Waits for the blank line that ends the headers. The "seen" flag makes any bytes after
        // the first parse, such as a request body, get ignored.
        if (headEnd < 0 || socket->property("seen").toBool())
            return;
        socket->setProperty("seen", true);
        // The request line is the text up to the first CRLF, split on spaces. value() gives empty
        // parts when a word is missing, so a malformed line falls through to the 404.
        const QList<QByteArray> requestLine = pending.left(pending.indexOf("\r\n")).split(' ');
        m_pending.remove(socket);
        const Request request{requestLine.value(0), requestLine.value(1)};
        requests.append(request);

        int status = 404;
        QByteArray body = R"({"message":"page not found"})";
        // Only the bare path matches: "/containers/json?all=1" ends neither in "/containers/json"
        // nor in "/json", so it gets the 404.
        if (request.method == "GET" && request.path == "/containers/json") {
            status = listingStatus;
            body = listingBody;
        } else if (request.method == "GET" && request.path.startsWith("/containers/")
                   && request.path.endsWith("/json")) {
            // Removes the 12-byte "/containers/" prefix and the 5-byte "/json" suffix. For
            // example, "/containers/abc/json" (20 bytes) gives mid(12, 3) = "abc".
            const QByteArray id = request.path.mid(12, request.path.size() - 17);
            status = inspectStatus;
            // For example, with stopTimeout 10 this gives
            // {"Id":"abc","Config":{"StopTimeout":10}}. Any other status gives a "No such
            // container: abc" message.
            body = status == 200 ? R"({"Id":")" + id + R"(","Config":{)"
                                       + (stopTimeout ? R"("StopTimeout":)" + QByteArray::number(*stopTimeout) : "")
                                       + "}}"
                                 : R"({"message":"No such container: )" + id + "\"}";
        } else if (request.method == "POST" && request.path.startsWith("/containers/")
                   && request.path.contains("/stop")) {
            // Any POST under /containers/ whose path contains "/stop" takes this branch, whatever
            // follows it.
            status = stopStatus;
            body = stopBody;
            // For "/containers/abc/stop?t=5", indexOf("/stop") is 15, so mid(12, 3) gives "abc".
            const QByteArray id = request.path.mid(12, request.path.indexOf("/stop") - 12);
            if (body.isEmpty() && status == 404)
                body = R"({"message":"No such container: )" + id + "\"}";
            // Takes the text after "?t=" as a number: "?t=5" records 5. Text that is not a whole
            // number, such as "5&x", records 0.
            if (const qsizetype grace = request.path.indexOf("?t="); grace >= 0)
                stopGraces.append(request.path.mid(grace + 3).toInt());
        }
        if (delivery == Delivery::Slow)
            QTimer::singleShot(slowDelay, socket, [this, socket, status, body] { answer(socket, status, body); });
        else
            answer(socket, status, body);
    }

    void answer(QLocalSocket *socket, int status, const QByteArray &body)
    {
        ++answersSent;
        // Connection: close goes with the one-request-per-connection rule; read never parses a
        // second request.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status)
                          + "\r\nApi-Version: 1.43\r\nServer: Docker/24.0.7 (linux)\r\nConnection: close\r\n";
        // 204 and 304 have no body, whatever was set.
        const bool noBody = status == 204 || status == 304;
        // The type header is sent only when a body follows.
        if (!noBody)
            head += "Content-Type: application/json\r\n";
        switch (delivery) {
        case Delivery::Plain:
        case Delivery::Slow:
            // Plain and Slow differ only in timing; both send a Content-Length.
            socket->write(head + (noBody ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
                          + "\r\n" + (noBody ? QByteArray() : body));
            break;
        case Delivery::Chunked: {
            socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
            // The piece is size/5 + 1, so there are at most five chunks. For example, 23 bytes
            // gives pieces of 5, sent as 5, 5, 5, 5 and 3. An empty body sends only the
            // terminator.
            const qsizetype piece = qMax<qsizetype>(1, body.size() / 5 + 1);
            for (qsizetype at = 0; at < body.size(); at += piece)
                writeChunk(socket, body.mid(at, piece));
            // The zero-length chunk ends the body.
            socket->write("0\r\n\r\n");
            break;
        }
        case Delivery::Oversized: {
            socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
            // Opens a JSON array, so the body stays a valid listing if it is read to the end.
            writeChunk(socket, "[");
            const QByteArray entry = R"({"Id":"0123456789ab","Names":["/filler"],"Image":"x","Ports":[]},)";
            QByteArray block;
            // Repeats the entry until the block holds at least 64 KiB.
            while (block.size() < 64 * 1024)
                block += entry;
            // Sends floor(oversizedBytes / block size) + 1 blocks, so the body always passes
            // oversizedBytes.
            for (qint64 sent = 0; sent <= oversizedBytes; sent += block.size())
                writeChunk(socket, block);
            // The final entry has no trailing comma and closes the array.
            writeChunk(socket, R"({"Id":"ffff"}])");
            socket->write("0\r\n\r\n");
            break;
        }
        case Delivery::OversizedDeclared:
            // The declared length matches the bytes sent; the body is only spaces, not JSON.
            socket->write(head + "Content-Length: " + QByteArray::number(oversizedBytes) + "\r\n\r\n"
                          + QByteArray(oversizedBytes, ' '));
            break;
        }
        // QLocalSocket holds the close until the queued bytes have been written.
        socket->disconnectFromServer();
    }

    static void writeChunk(QLocalSocket *socket, const QByteArray &data)
    {
        // The chunk size goes in hex: 26 bytes are announced as "1a".
        socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Any status not listed still gets a reason phrase, so the status line stays well formed.
        default: return "Status";
        }
    }

    // Declared before m_socketPath because members are built in declaration order, and the default
    // path is taken from this folder.
    QTemporaryDir m_folder;
    QString m_socketPath;
    // Before the server: its sockets, destroyed with it, still reach this.
    QHash<QLocalSocket *, QByteArray> m_pending;
    QLocalServer m_server;
    bool m_listening = false;
};
