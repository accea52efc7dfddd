/*
 * Finds the unix sockets of Docker-compatible engines and speaks their HTTP API through libcurl on
 * a two-thread pool, turning the JSON answers into Container lists and StopResults. Listing runs
 * findEngineSockets, checks each socket's access, fetches /containers/json from each one, tags
 * every parsed container with its socket, and joins the failures into one text. Stopping validates
 * the id, picks the given socket or the first one found, reads the container's stop grace, then
 * posts the stop with that grace and a deadline of grace plus margin. The coroutine methods hand
 * copies of the environment and limits to the workers and log the outcome.
 */
#include "platform/ContainerEngine.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <curl/curl.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <memory>
#include <mutex>

namespace {

// Requests wait on the engine, not on the CPU: their own threads keep a slow engine from holding the shared pool.
QThreadPool &enginePool()
{
    // Built once, on first use, as a function-local static; with two threads at most two engine
    // requests run at a time and the rest queue.
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        return threads;
    }();
    return *pool;
}

bool isSocket(const QString &path)
{
    // An empty path is refused before stat; stat follows links, so a link to a socket counts as
    // one.
    struct stat status{};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Said once for a value, not at every look for the socket.
void noteUnusedDockerHost(const QString &dockerHost)
{
    // Called from the pool's threads, hence the lock; only the last value is kept, so two values
    // taking turns would each be logged again.
    static std::mutex mutex;
    static QString logged;
    std::lock_guard lock(mutex);
    if (logged == dockerHost)
        return;
    logged = dockerHost;
    Log::write(QStringLiteral("ℹ️ DOCKER_HOST %1 is not a local unix socket: not used for container details")
                   .arg(dockerHost));
}

struct HttpAnswer
{
    long status = 0;
    QByteArray body;
    QString error; // set when no whole answer came
};

struct BodySink
{
    QByteArray body;
    qint64 maxBytes = 0;
    bool tooLarge = false;
};

// libcurl's write callback appends each chunk of size times count bytes until the body would pass
// maxBytes. With a 4 MiB cap and 4 MiB less 10 bytes held, a 16-byte chunk sets tooLarge and
// returns 0, which ends the transfer with an error.
size_t collectBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + qint64(bytes) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // anything short of `bytes` aborts the transfer
    }
    sink->body.append(data, qsizetype(bytes));
    return bytes;
}

void initCurlOnce()
{
    static std::once_flag once;
    // Global setup happens once across all threads; CURL_GLOBAL_NOTHING initialises no extra
    // subsystems, since only plain HTTP over a socket is used.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_NOTHING); });
}

// Runs on a worker thread. `path` is built from fixed text and a checked id only.
HttpAnswer httpRequest(const QString &socketPath, bool post, const QByteArray &path,
                       std::chrono::milliseconds deadline, const ContainerEngineLimits &limits)
{
    initCurlOnce();
    HttpAnswer answer;
    const QByteArray socket = QFile::encodeName(socketPath);
    // The host name is only the Host header: the connection goes to the socket.
    const QByteArray url = "http://localhost" + path;
    char errorText[CURL_ERROR_SIZE] = {};
    // The body is bounded by the same limit curl is given below.
    BodySink sink{{}, limits.maxBodyBytes, false};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
    // Last, so it is cleaned up before anything it was given.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    // Either allocation failing leaves no request to make, and the status stays 0.
    if (!curl || !headers) {
        answer.error = QStringLiteral("cannot set up an HTTP request");
        return answer;
    }
    CURL *handle = curl.get();

    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, socket.constData());
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    // Only plain HTTP may be spoken on this handle.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    // A proxy from the environment must not see a request meant for the local engine.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // Worker threads need curl to install no signal handlers and raise no signals, including for
    // its timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectTimeout.count()));
    // The connect step has its own short bound; `deadline` covers the whole transfer, so a stop
    // can be given longer than a listing.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(deadline.count()));
    // Lets curl refuse an answer whose announced length is too large before reading it; the
    // callback catches bodies sent without a length.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBodyBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // An empty POST body, with its size given as 0.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    }

    const CURLcode code = curl_easy_perform(handle);
    // Read even when the transfer failed, so a stop can report the status; it is 0 when no answer
    // came.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    // A non-success status is not an error here: callers judge the status and keep the body for
    // the engine's message.
    if (code == CURLE_OK) {
        answer.body = std::move(sink.body);
        return answer;
    }
    // tooLarge is tested first because the callback's abort surfaces as a write error, not as
    // CURLE_FILESIZE_EXCEEDED. A 3000 ms deadline reads "no answer within 3 s".
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        answer.error = QStringLiteral("answer larger than %1 bytes").arg(limits.maxBodyBytes);
    else if (code == CURLE_COULDNT_CONNECT)
        answer.error = QStringLiteral("nothing answers on %1").arg(socketPath);
    else if (code == CURLE_OPERATION_TIMEDOUT)
        answer.error = QStringLiteral("no answer within %1 s").arg(std::chrono::duration<double>(deadline).count());
    else
        answer.error = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(curl_easy_strerror(code)),
                                                     QString::fromUtf8(errorText[0] ? errorText : "no detail"));
    return answer;
}

// The engine's error bodies are {"message": "..."}; the text is the engine's, so it is kept short.
QString engineMessage(const QByteArray &body)
{
    // A body that is not a JSON object, or lacks a string message, yields empty and falls back to
    // the raw start of the body.
    QString message = QJsonDocument::fromJson(body).object().value(QLatin1String("message")).toString();
    if (message.isEmpty())
        message = QString::fromUtf8(body.left(200)).trimmed();
    return message.left(200);
}

QString statusError(long status, const QByteArray &body)
{
    const QString message = engineMessage(body);
    // For status 500 with {"message":"boom"} this gives "HTTP 500: boom"; with an empty body,
    // "HTTP 500".
    return message.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                             : QStringLiteral("HTTP %1: %2").arg(status).arg(message);
}

QString containerName(const QJsonArray &names)
{
    // Legacy links add aliases ("/web/db"); the container's own name has no other slash.
    QString first;
    // For ["/web/db", "/db"] the result is "db"; with only aliases, the first of them; with no
    // names, empty.
    for (const QJsonValue &value : names) {
        QString name = value.toString();
        if (name.startsWith(u'/'))
            name.remove(0, 1);
        if (name.isEmpty())
            continue;
        if (!name.contains(u'/'))
            return name;
        if (first.isEmpty())
            first = name;
    }
    return first;
}

std::optional<quint16> portNumber(const QJsonValue &value)
{
    // A missing or non-number value becomes -1 and is refused, as is a fraction or anything
    // outside 1 to 65535.
    const double number = value.toDouble(-1);
    if (number < 1 || number > 65535 || number != double(int(number)))
        return std::nullopt;
    return quint16(number);
}

QHostAddress hostAddress(QString address)
{
    // "[::1]" becomes "::1"; text that is not an address gives a null QHostAddress.
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    return QHostAddress(address);
}

struct ListOutcome
{
    std::optional<QList<Container>> containers;
    QString error;
};

struct StopOutcome
{
    StopResult result;
    // Whether the engine answered at all, which picks the log message in stopContainer.
    bool reachedEngine = false;
};

} // namespace

ContainerEngineEnvironment ContainerEngineEnvironment::fromProcess()
{
    ContainerEngineEnvironment environment;
    environment.dockerHost = qEnvironmentVariable("DOCKER_HOST");
    environment.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return environment;
}

QStringList findEngineSockets(const ContainerEngineEnvironment &environment)
{
    QStringList candidates;
    if (!environment.dockerHost.isEmpty()) {
        const QString path = environment.dockerHost.mid(7);
        if (environment.dockerHost.startsWith(QLatin1String("unix://")) && path.startsWith(u'/'))
            candidates.append(path);
        else
            noteUnusedDockerHost(environment.dockerHost);
    }
    candidates.append(environment.systemSocket);
    candidates.append(environment.systemPodmanSocket);
    // Only an absolute runtime directory is searched; an empty or relative one is skipped.
    if (environment.runtimeDir.startsWith(u'/')) {
        candidates.append(environment.runtimeDir + QLatin1String("/docker.sock"));
        candidates.append(environment.runtimeDir + QLatin1String("/podman/podman.sock"));
    }
    QStringList sockets;
    QStringList seen; // /var/run is a link to /run: one engine, asked once
    // Order is kept, so $DOCKER_HOST comes first; duplicates are dropped by their resolved path,
    // but the first spelling is the one returned.
    for (const QString &candidate : std::as_const(candidates)) {
        if (!isSocket(candidate))
            continue;
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        if (seen.contains(canonical))
            continue;
        seen.append(canonical);
        sockets.append(candidate);
    }
    return sockets;
}

std::optional<Container> findByPublishedPort(const QList<Container> &containers, quint16 port,
                                             const QString &address)
{
    // An address that does not parse, other than "*" or empty, gives a null `bound` and matches no
    // publication.
    const QHostAddress bound = hostAddress(address);
    const bool anyFamily = address == u"*" || address.isEmpty();
    const auto matches = [&](const QString &published) {
        if (published.isEmpty()) // Podman: every address, both families
            return anyFamily || bound == QHostAddress(QHostAddress::AnyIPv4) || bound == QHostAddress(QHostAddress::AnyIPv6);
        const QHostAddress host = hostAddress(published);
        if (host.isNull())
            return false;
        // A bind of unknown family matches only wildcard publications, of either family.
        if (anyFamily)
            return host == QHostAddress(QHostAddress::AnyIPv4) || host == QHostAddress(QHostAddress::AnyIPv6);
        return !bound.isNull() && host.protocol() == bound.protocol() && host.isEqual(bound, QHostAddress::StrictConversion);
    };
    for (const Container &container : containers) {
        for (const PublishedPort &published : container.ports) {
            // The type is compared case-insensitively, and the first match in list order wins.
            if (published.publicPort == port && published.type.compare(u"tcp", Qt::CaseInsensitive) == 0
                && matches(published.hostIp))
                return container;
        }
    }
    return std::nullopt;
}

bool isFullContainerId(QStringView id)
{
    // Lowercase digits only: an id written with uppercase hex is not a full id.
    return id.size() == 64 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

bool isValidContainerId(const QString &id)
{
    // A leading letter or digit and no ".." keep the id one plain path segment.
    if (id.isEmpty() || id.size() > 128 || !(id.front().isLetterOrNumber() && id.front().unicode() < 128)
        || id.contains(QLatin1String("..")))
        return false;
    // Past the checks on the first character, length and "..", every character must be an ASCII
    // letter, digit, '_', '.' or '-': "a.b" passes, while "a..b" and "-a" do not.
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                             || u == u'_' || u == u'.' || u == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

ContainerEngine::ContainerEngine(ContainerEngineEnvironment environment, ContainerEngineLimits limits)
    : m_environment(std::move(environment))
    , m_limits(limits)
{
}

std::optional<QList<Container>> ContainerEngine::parseContainers(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A parse error or any JSON other than an array gives none; an empty array gives an empty
    // list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Container> containers;
    for (const QJsonValue &entry : document.array()) {
        // A non-object entry reads as an empty object, whose empty Id fails the check below, so it
        // is skipped.
        const QJsonObject object = entry.toObject();
        Container container;
        container.id = object.value(QLatin1String("Id")).toString();
        // An id that could not be stopped later is no use to list.
        if (!isValidContainerId(container.id))
            continue;
        container.name = containerName(object.value(QLatin1String("Names")).toArray());
        container.image = object.value(QLatin1String("Image")).toString();
        // A missing Ports value reads as an empty array, leaving no ports.
        for (const QJsonValue &portValue : object.value(QLatin1String("Ports")).toArray()) {
            const QJsonObject portObject = portValue.toObject();
            const std::optional<quint16> publicPort = portNumber(portObject.value(QLatin1String("PublicPort")));
            const std::optional<quint16> privatePort = portNumber(portObject.value(QLatin1String("PrivatePort")));
            // Exposed but not published: nothing listens for it on the host.
            if (!publicPort)
                continue;
            // privatePort is 0 when absent or invalid; IP keeps the engine's text, empty when
            // published on every address.
            container.ports.append({portObject.value(QLatin1String("IP")).toString(), *publicPort,
                                    privatePort.value_or(0), portObject.value(QLatin1String("Type")).toString()});
        }
        containers.append(std::move(container));
    }
    return containers;
}

namespace {

// Why a socket cannot be used, before asking it: curl says only that it could not connect.
QString accessProblem(const QString &socket)
{
    // As the connection will be made: with the effective ids.
    if (::faccessat(AT_FDCWD, QFile::encodeName(socket).constData(), R_OK | W_OK, AT_EACCESS) == 0)
        return {};
    // EACCES is spelled plainly; any other error, such as a socket removed since the search, uses
    // the system's text.
    return errno == EACCES ? QStringLiteral("permission denied") : QString::fromLocal8Bit(std::strerror(errno));
}

// The workers are started outside the coroutines: GCC 12 mishandles a lambda's init-captures written inside a
// co_await expression (the copy aliases the original).
QFuture<ListOutcome> startListing(ContainerEngineEnvironment environment, ContainerEngineLimits limits)
{
    return QtConcurrent::run(&enginePool(), [environment = std::move(environment), limits] {
        ListOutcome result;
        const QStringList sockets = findEngineSockets(environment);
        // An empty list, not none, so the caller sees no containers rather than a failure.
        if (sockets.isEmpty()) {
            // No engine here: nothing runs in one.
            result.containers.emplace();
            return result;
        }
        QStringList failures;
        // Each socket is asked in turn; one that fails adds "reason (socket)" to the failures and
        // the rest are still asked.
        for (const QString &socket : sockets) {
            QString error = accessProblem(socket);
            std::optional<QList<Container>> listed;
            if (error.isEmpty()) {
                // The listing request uses the general deadline, 3 s by default.
                const HttpAnswer answer = httpRequest(socket, false, "/containers/json", limits.deadline, limits);
                if (!answer.error.isEmpty())
                    error = answer.error;
                else if (answer.status != 200)
                    error = statusError(answer.status, answer.body);
                else if (!(listed = ContainerEngine::parseContainers(answer.body)))
                    error = QStringLiteral("the container list is not a JSON array");
            }
            if (!listed) {
                failures.append(QStringLiteral("%1 (%2)").arg(error, socket));
                continue;
            }
            // Set on the first success, so an engine answering with an empty array still makes the
            // result a list.
            if (!result.containers)
                result.containers.emplace();
            for (Container &container : *listed) {
                container.engine = socket;
                result.containers->append(std::move(container));
            }
        }
        // Failures are reported even when another engine answered.
        result.error = failures.join(QLatin1String("; "));
        return result;
    });
}

// The grace the container asks for (docker run --stop-timeout), from its details; the engines' default of 10 s
// when it names none. None when the engine does not know the container.
struct GraceLookup
{
    std::optional<std::chrono::seconds> grace;
    bool gone = false;
    QString error; // no answer at all
};

GraceLookup containerGrace(const QString &socket, const QString &id, const ContainerEngineLimits &limits)
{
    GraceLookup lookup;
    const HttpAnswer answer = httpRequest(socket, false, "/containers/" + id.toLatin1() + "/json", limits.deadline, limits);
    if (!answer.error.isEmpty()) {
        lookup.error = answer.error;
        return lookup;
    }
    if (answer.status == 404) {
        lookup.gone = true;
        return lookup;
    }
    // Any status other than 404 gets this default; only a 200 answer can replace it.
    constexpr std::chrono::seconds engineDefault{10};
    lookup.grace = engineDefault;
    const QJsonValue timeout =
        QJsonDocument::fromJson(answer.body).object().value(QLatin1String("Config")).toObject().value(QLatin1String("StopTimeout"));
    // A StopTimeout of 30 gives 30 s; 3600 is cut to longestGrace, 600 s; a fraction is cut down,
    // 2.5 to 2; a negative or missing one keeps 10 s.
    if (answer.status == 200 && timeout.isDouble() && timeout.toDouble() >= 0)
        lookup.grace = std::min(std::chrono::seconds(qint64(timeout.toDouble())), limits.longestGrace);
    return lookup;
}

QFuture<StopOutcome> startStop(ContainerEngineEnvironment environment, ContainerEngineLimits limits, QString id,
                               QString engine)
{
    return QtConcurrent::run(&enginePool(), [environment = std::move(environment), limits, id = std::move(id),
                                             engine = std::move(engine)] {
        StopOutcome stop;
        QString socket = engine;
        // The socket that listed the container is used while it still exists; otherwise the first
        // socket found, which is $DOCKER_HOST's when set and present.
        if (socket.isEmpty() || !isSocket(socket)) {
            const QStringList sockets = findEngineSockets(environment);
            if (sockets.isEmpty()) {
                stop.result.error = QStringLiteral("no engine socket found");
                return stop;
            }
            socket = sockets.constFirst();
        }
        if (const QString problem = accessProblem(socket); !problem.isEmpty()) {
            stop.result.error = QStringLiteral("%1 (%2)").arg(problem, socket);
            return stop;
        }
        // The lookup both fetches the grace and shows whether the engine knows the id.
        const GraceLookup grace = containerGrace(socket, id, limits);
        if (!grace.error.isEmpty()) {
            stop.result.error = grace.error;
            return stop;
        }
        // Set before the gone case, which the engine answered with 404 and which needs no stop
        // request.
        stop.reachedEngine = true;
        if (grace.gone) {
            stop.result.outcome = StopResult::Outcome::Gone;
            stop.result.httpStatus = 404;
            return stop;
        }
        // For a grace of 30 s the path ends in "/stop?t=30" and the deadline is 30 s plus the 15 s
        // stopDeadline, 45 s.
        const QByteArray path =
            "/containers/" + id.toLatin1() + "/stop?t=" + QByteArray::number(qint64(grace.grace->count()));
        const HttpAnswer answer = httpRequest(socket, true, path, *grace.grace + limits.stopDeadline, limits);
        stop.reachedEngine = answer.error.isEmpty();
        stop.result.httpStatus = int(answer.status);
        // 204 is a finished stop and 304 a container that had already stopped; both count as
        // Stopped.
        if (!answer.error.isEmpty())
            stop.result.error = answer.error;
        else if (answer.status == 204 || answer.status == 304)
            stop.result.outcome = StopResult::Outcome::Stopped;
        else if (answer.status == 404)
            stop.result.outcome = StopResult::Outcome::Gone;
        else
            stop.result.error = statusError(answer.status, answer.body);
        return stop;
    });
}

} // namespace

QCoro::Task<std::optional<QList<Container>>> ContainerEngine::listContainers() const
{
    // The worker holds copies: the request may outlive this object.
    ListOutcome outcome = co_await startListing(m_environment, m_limits);
    // Logs only when the failure text changes; an empty text resets it, so a failure after a
    // recovery is logged again.
    if (outcome.error != m_loggedFailure) {
        m_loggedFailure = outcome.error;
        if (!outcome.error.isEmpty())
            Log::write(QStringLiteral("⚠️ Container engine unreachable: %1").arg(outcome.error));
    }
    co_return outcome.containers;
}

QCoro::Task<StopResult> ContainerEngine::stopContainer(QString id, QString engine) const
{
    // The id goes into the request path, so it is checked before any worker is started.
    if (!isValidContainerId(id)) {
        Log::write(QStringLiteral("⚠️ Container not stopped: \"%1\" is not a container id").arg(id.left(80)));
        co_return StopResult{StopResult::Outcome::Failed, 0, QStringLiteral("not a container id")};
    }
    StopOutcome outcome = co_await startStop(m_environment, m_limits, id, engine);
    // Only failures are logged, with the id cut to its first 12 characters.
    if (outcome.result.outcome == StopResult::Outcome::Failed) {
        Log::write(outcome.reachedEngine
                       ? QStringLiteral("⚠️ Container %1 not stopped: %2").arg(id.left(12), outcome.result.error)
                       : QStringLiteral("⚠️ Container engine unreachable: %1").arg(outcome.result.error));
    }
    co_return outcome.result;
}
