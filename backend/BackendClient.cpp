/*
 * Turns table operations into PostgREST HTTP requests and their outcomes into BackendResult
 * values. select, insert, upsert and update check names and build the URL through tableUrl, which
 * refuses an unconfigured client or a bad table name. They then hand it to send, which adds the
 * key headers via request, issues the request on the calling thread's network manager, keeps
 * redirects within the origin, reads a time- and size-bounded body and classifies the outcome.
 * Errors fall into three domains: the app's own reasons, URL-error codes mapped from the
 * transport, and refusals described by statusError from the status and body. Every request depends
 * on m_restRoot, which the constructor sets only for a usable origin.
 */
#include "backend/BackendClient.h"

#include "core/BoundedReply.h"
#include "core/Log.h"
#include "core/SignalAwait.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// App-domain errors always carry code 1 and no user info; they mark a request stopped before
// anything was sent, so the result's status stays 0.
BackendError appError(const QString &description)
{
    return {QString::fromLatin1(BackendError::appDomain), 1, description, {}};
}

// The user info records the failing URL and the description. The optional pair adds the
// transport's own error code and text under NSUnderlyingError, which underlyingDescription reads
// back.
BackendError urlError(qint64 code, const QString &description, const QUrl &url,
                      std::optional<std::pair<int, QString>> underlying = std::nullopt)
{
    QVariantMap info{{QStringLiteral("NSErrorFailingURLStringKey"), url.toString()},
                     {QStringLiteral("NSLocalizedDescription"), description}};
    if (underlying) {
        info.insert(QStringLiteral("NSUnderlyingError"),
                    QVariantMap{{QStringLiteral("domain"), QStringLiteral("QNetworkReply")},
                                {QStringLiteral("code"), underlying->first},
                                {QStringLiteral("description"), underlying->second}});
    }
    return {QString::fromLatin1(BackendError::urlErrorDomain), code, description, info};
}

// The transport's failure in the URL-error terms the callers know.
std::pair<qint64, QString> urlErrorOf(QNetworkReply::NetworkError error)
{
    // Several transport errors share one code: OperationCanceledError maps to TimedOut just like
    // TimeoutError, and any error not listed becomes Unknown (-1).
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return {BackendError::CannotConnectToHost, QStringLiteral("Could not connect to the server.")};
    case QNetworkReply::RemoteHostClosedError:
        return {BackendError::NetworkConnectionLost, QStringLiteral("The network connection was lost.")};
    case QNetworkReply::HostNotFoundError:
        return {BackendError::CannotFindHost, QStringLiteral("A server with the specified hostname could not be found.")};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return {BackendError::TimedOut, QStringLiteral("The request timed out.")};
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return {BackendError::NotConnectedToInternet, QStringLiteral("The Internet connection appears to be offline.")};
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return {BackendError::SecureConnectionFailed,
                QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.")};
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return {BackendError::UnsupportedUrl, QStringLiteral("unsupported URL")};
    case QNetworkReply::ProtocolFailure:
        return {BackendError::BadServerResponse, QStringLiteral("The server returned a bad response.")};
    default:
        return {BackendError::Unknown, QStringLiteral("An unknown error occurred.")};
    }
}

bool isIdentifier(const QString &name)
{
    // Anchored at both ends with \A and \z, so the whole name must match: "install_id" passes,
    // "1abc" and "id;x" fail. Names that pass are put into the URL without encoding. Being static,
    // the pattern is compiled only once.
    static const QRegularExpression identifier(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    return identifier.match(name).hasMatch();
}

QByteArray encoded(const QString &text)
{
    // Every character outside the unreserved set is escaped, so a value can't start another query
    // parameter: "a&b" becomes "a%26b".
    return QUrl::toPercentEncoding(text);
}

QString filterValue(const QVariant &value)
{
    // Booleans are written as true/false explicitly; every other value goes through
    // QVariant::toString.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QNetworkAccessManager &networkAccess()
{
    // One per thread: a QNetworkAccessManager belongs to the thread that made it.
    static thread_local QNetworkAccessManager *manager = nullptr;
    // The manager is created lazily on first use in each thread. Off the main thread it is deleted
    // once that thread finishes; the main thread's manager lives for the whole process.
    if (!manager) {
        manager = new QNetworkAccessManager();
        if (QThread::currentThread() != qApp->thread())
            QObject::connect(QThread::currentThread(), &QThread::finished, manager, &QObject::deleteLater);
    }
    return *manager;
}

} // namespace

// The status becomes the error's code. For example, 404 with the body {"message":"x","hint":"y"}
// gives code 404, description "x", and info holding status, url and hint. A body that is not a
// JSON object is kept as at most its first 1024 bytes, and a missing message falls back to the
// generic status text.
BackendError statusError(int status, const QByteArray &body, const QUrl &url)
{
    QVariantMap info{{QStringLiteral("status"), status}, {QStringLiteral("url"), url.toString()}};
    QString message;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        message = object.value(QStringLiteral("message")).toString();
        // Only keys that are present with a non-null value are copied, so absent or JSON-null
        // fields never show up in the user info.
        for (const char *key : {"code", "details", "hint"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (!value.isNull() && !value.isUndefined())
                info.insert(QLatin1String(key), value.toVariant());
        }
    } else if (!body.isEmpty()) {
        info.insert(QStringLiteral("body"), QString::fromUtf8(body.left(1024)));
    }
    if (message.isEmpty())
        message = QStringLiteral("The server answered with status %1.").arg(status);
    return {QString::fromLatin1(BackendError::postgrestDomain), status, message, info};
}

QString BackendError::printed() const
{
    // For example, domain NSURLErrorDomain, code -1001 and "The request timed out." print as Error
    // Domain=NSURLErrorDomain Code=-1001 "The request timed out.".
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain, QString::number(code), description);
}

std::optional<QString> BackendError::underlyingDescription() const
{
    // Empty when no transport error was recorded, as for app and status errors. Otherwise the
    // nested map is formatted the same way printed formats the outer error.
    const QVariant underlying = userInfo.value(QStringLiteral("NSUnderlyingError"));
    if (!underlying.isValid())
        return std::nullopt;
    const QVariantMap map = underlying.toMap();
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(map.value("domain").toString(), QString::number(map.value("code").toLongLong()),
             map.value("description").toString());
}

QString BackendError::userInfoText() const
{
    // fromVariantMap turns nested maps such as NSUnderlyingError into nested objects, and the
    // compact output keeps everything on one line.
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(userInfo)).toJson(QJsonDocument::Compact));
}

// Plain HTTP only to this machine: the key must never cross a network in the clear.
bool BackendClient::isUsableOrigin(const QUrl &url)
{
    // An invalid URL, an empty host or any user name or password rejects the address whatever its
    // scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    if (url.scheme() != QStringLiteral("http"))
        return false;
    const QString host = url.host();
    return host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
}

BackendClient::BackendClient(const DeploymentConfig &config, BackendLimits limits)
    : m_key(config.backendKey)
    , m_limits(limits)
{
    Log::write(u"🔧 [Supabase] Initializing Supabase client...");
    // Returning here leaves m_restRoot invalid, so isConfigured is false and every request fails
    // in tableUrl with "backend not configured".
    if (config.backendUrl.isEmpty() || config.backendKey.isEmpty()) {
        Log::write(u"⚠️ [Supabase] No backend configured: backend requests are off");
        return;
    }
    // With StrictMode a malformed address parses as invalid rather than being repaired, so
    // isUsableOrigin rejects it.
    QUrl base(config.backendUrl, QUrl::StrictMode);
    if (!isUsableOrigin(base)) {
        Log::write(QStringLiteral("❌ [Supabase] Configuration error: backend_url \"%1\" is not an https address "
                                  "(plain http only for this machine): backend requests are off")
                       .arg(config.backendUrl));
        return;
    }
    // Trailing slashes are stripped before the REST suffix is added: a path of "/base//" becomes
    // "/base/rest/v1". The configured query and fragment are dropped so that table URLs start
    // clean.
    QString path = base.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    base.setPath(path + QStringLiteral("/rest/v1"));
    base.setQuery(QString());
    base.setFragment(QString());
    m_restRoot = base;
    Log::write(u"✅ [Supabase] Client initialized successfully");
}

QString BackendClient::formatDate(const QDateTime &time)
{
    // For example, 14:05:09.007 at +02:00 gives "…T12:05:09.007", with no Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

std::optional<QUrl> BackendClient::tableUrl(const QString &table, const QString &query,
                                            std::optional<BackendError> &error) const
{
    if (!isConfigured()) {
        error = appError(QStringLiteral("backend not configured"));
        return std::nullopt;
    }
    if (!isIdentifier(table)) {
        error = appError(QStringLiteral("not a table name: %1").arg(table));
        return std::nullopt;
    }
    QUrl url = m_restRoot;
    // The table name is appended to the root path: ".../rest/v1" plus "items" gives
    // ".../rest/v1/items".
    url.setPath(url.path() + u'/' + table);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

QNetworkRequest BackendClient::request(const QUrl &url, const QByteArray &prefer) const
{
    QNetworkRequest request(url);
    const QByteArray key = m_key.toUtf8();
    // The same key is sent twice, as the apikey header and as a bearer token.
    request.setRawHeader("apikey", key);
    request.setRawHeader("Authorization", "Bearer " + key);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    if (!prefer.isEmpty())
        request.setRawHeader("Prefer", prefer);
    // Each redirect is checked in send().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

QCoro::Task<BackendResult> BackendClient::select(QString table, SelectQuery query)
{
    // Example: columns "*", equalTo {("active", true)}, order "created_at" and limit 5 give
    // "select=%2A&active=eq.true&order=created_at.desc.nullslast&limit=5". Column names are
    // checked instead of being encoded.
    QStringList parts{QStringLiteral("select=") + QString::fromLatin1(encoded(query.columns))};
    for (const auto &[column, value] : query.equalTo) {
        // A name that fails the identifier check ends the select before any request, with an app
        // error and status 0.
        if (!isIdentifier(column))
            co_return BackendResult{appError(QStringLiteral("not a column name: %1").arg(column)), 0, {}};
        parts.append(column + QStringLiteral("=eq.") + QString::fromLatin1(encoded(filterValue(value))));
    }
    if (query.orderDescendingNullsLast) {
        if (!isIdentifier(*query.orderDescendingNullsLast))
            co_return BackendResult{appError(QStringLiteral("not a column name: %1").arg(*query.orderDescendingNullsLast)), 0, {}};
        parts.append(QStringLiteral("order=") + *query.orderDescendingNullsLast + QStringLiteral(".desc.nullslast"));
    }
    if (query.limit)
        parts.append(QStringLiteral("limit=%1").arg(*query.limit));

    std::optional<BackendError> error;
    const std::optional<QUrl> url = tableUrl(table, parts.join(u'&'), error);
    if (!url)
        co_return BackendResult{error, 0, {}};
    // Only select passes expectJson as true, so only its body is checked for valid JSON.
    co_return co_await send("GET", *url, {}, {}, true);
}

QCoro::Task<BackendResult> BackendClient::insert(QString table, QJsonObject row)
{
    std::optional<BackendError> error;
    const std::optional<QUrl> url = tableUrl(table, {}, error);
    if (!url)
        co_return BackendResult{error, 0, {}};
    // No Prefer header is sent, and the body is the row as compact JSON.
    co_return co_await send("POST", *url, {}, QJsonDocument(row).toJson(QJsonDocument::Compact), false);
}

QCoro::Task<BackendResult> BackendClient::upsert(QString table, QJsonObject row)
{
    std::optional<BackendError> error;
    const std::optional<QUrl> url = tableUrl(table, {}, error);
    if (!url)
        co_return BackendResult{error, 0, {}};
    // The install_id must be a JSON string; a missing, empty or non-string value reads as "", and
    // the upsert stops before sending.
    const QString id = row.value(QStringLiteral("install_id")).toString();
    if (id.isEmpty())
        co_return BackendResult{appError(QStringLiteral("an upsert needs the row's install_id")), 0, {}};

    // An insert, and on a conflict the same values as an update of that row. A merging insert
    // (ON CONFLICT DO UPDATE) would need read access to every install's row, which the app does not get.
    const QByteArray body = QJsonDocument(row).toJson(QJsonDocument::Compact);
    BackendResult inserted = co_await send("POST", *url, {}, body, false);
    // Only a 409 conflict falls through to update. Success and every other failure, including
    // transport errors with status 0, are returned as the insert's own result.
    if (inserted.ok() || inserted.status != 409)
        co_return inserted;
    // The update sends the whole row again, install_id included, filtered on that same ID.
    co_return co_await update(table, id, row);
}

QCoro::Task<BackendResult> BackendClient::update(QString table, QString installId, QJsonObject row)
{
    std::optional<BackendError> error;
    const std::optional<QUrl> url =
        tableUrl(table,
                 QStringLiteral("install_id=eq.") + QString::fromLatin1(encoded(installId))
                     // The representation asked back is the ID alone: the only column the app may read.
                     + QStringLiteral("&select=install_id"),
                 error);
    if (!url)
        co_return BackendResult{error, 0, {}};
    // return=representation together with select=install_id makes the body list the IDs of the
    // rows the update changed; an empty array means no row matched.
    co_return co_await send("PATCH", *url, "return=representation", QJsonDocument(row).toJson(QJsonDocument::Compact),
                            false);
}

QCoro::Task<BackendResult> BackendClient::send(QByteArray method, QUrl url, QByteArray prefer, QByteArray body,
                                               bool expectJson)
{
    const QNetworkRequest networkRequest = request(url, prefer);
    QNetworkReply *sent = networkAccess().sendCustomRequest(networkRequest, method, body);
    // A redirect anywhere else would carry the key there.
    auto refusedRedirect = std::make_shared<QUrl>();
    // The callback records the target of a redirect that leaves the origin. The shared pointer
    // lets the callback and this coroutine see the same recorded URL.
    followRedirectsWithinOrigin(sent, url, [refusedRedirect](const QUrl &next) { *refusedRedirect = next; });
    const BoundedReply answer = co_await readBounded(sent, m_limits.timeout, m_limits.maxResponseBytes);
    QNetworkReply *reply = answer.reply.get();
    const QByteArray &received = answer.body;

    BackendResult result;
    // A refused redirect is checked first, even ahead of a timeout. Its 3xx status and body go
    // through statusError, and the refused target is added under "redirect".
    if (refusedRedirect->isValid()) {
        Log::write(QStringLiteral("⚠️ [Supabase] Redirect to another origin not followed: ") + refusedRedirect->toString());
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = statusError(result.status, received, url);
        result.error->userInfo.insert(QStringLiteral("redirect"), refusedRedirect->toString());
        co_return result;
    }
    // A timeout and an oversized body are both checked before the status, since in either case the
    // body is incomplete.
    if (answer.timedOut) {
        result.error = urlError(BackendError::TimedOut, QStringLiteral("The request timed out."), url,
                                std::pair(int(QNetworkReply::OperationCanceledError), reply->errorString()));
        co_return result;
    }
    if (answer.tooLarge) {
        result.error = urlError(BackendError::DataLengthExceedsMaximum,
                                QStringLiteral("The requested resource exceeds the maximum size."), url);
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status no answer arrived, so the transport error decides the code.
    // RemoteHostClosedError is handled the same way even when a status exists, because the body
    // may be cut short.
    if (!status.isValid() || reply->error() == QNetworkReply::RemoteHostClosedError) {
        const auto [code, description] = urlErrorOf(reply->error());
        result.error = urlError(code, description, url, std::pair(int(reply->error()), reply->errorString()));
        co_return result;
    }
    result.status = status.toInt();
    // Any status outside 200–299 goes through statusError, so the server's message takes the place
    // of the transport's error text.
    if (result.status < 200 || result.status > 299) {
        result.error = statusError(result.status, received, url);
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // A 2xx that broke off half-way (a truncated body).
        const auto [code, description] = urlErrorOf(reply->error());
        result.error = urlError(code, description, url, std::pair(int(reply->error()), reply->errorString()));
        co_return result;
    }
    // Qt may end a reply whose server closed early without an error: a body short of its announced length broke
    // off too. (Qt drops the length of a body it decompressed.)
    if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        length.isValid() && received.size() < length.toLongLong()) {
        const auto [code, description] = urlErrorOf(QNetworkReply::RemoteHostClosedError);
        result.error = urlError(code, description, url);
        co_return result;
    }
    // The JSON is parsed only to check it; the caller receives the bytes unchanged.
    if (expectJson) {
        QJsonParseError parseError{};
        QJsonDocument::fromJson(received, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            result.error = urlError(BackendError::CannotParseResponse,
                                    QStringLiteral("The server's answer is not JSON: %1").arg(parseError.errorString()),
                                    url);
            co_return result;
        }
    }
    // On success the status is the 2xx code and error stays empty, so ok() is true.
    result.body = received;
    co_return result;
}
