#pragma once

#include "backend/DeploymentConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

class QNetworkRequest;

// A failed backend request: where it failed (the URL-error domain for transport failures, "PostgREST" for
// a refused request, "KestrumBackend" for the app's own reasons), a numeric code, a description and details.
struct BackendError
{
    QString domain;
    qint64 code = 0;
    QString description;
    QVariantMap userInfo; // "NSUnderlyingError" holds the transport's own error where there is one

    static constexpr const char *urlErrorDomain = "NSURLErrorDomain";
    static constexpr const char *postgrestDomain = "PostgREST";
    static constexpr const char *appDomain = "KestrumBackend";

    // URL-error codes the callers look at.
    enum UrlErrorCode : qint64 {
        Unknown = -1,
        TimedOut = -1001,
        UnsupportedUrl = -1002,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        CannotFindHost = -1006,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        CannotParseResponse = -1017,
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
    };

    [[nodiscard]] bool isUrlError() const { return domain == QLatin1String(urlErrorDomain); }
    // The error as one text: domain, code, description.
    [[nodiscard]] QString printed() const;
    [[nodiscard]] std::optional<QString> underlyingDescription() const;
    // The user-info map on one line.
    [[nodiscard]] QString userInfoText() const;
};

// A refused request, described by PostgREST's own message where the body (the server's, untrusted) carries one.
[[nodiscard]] BackendError statusError(int status, const QByteArray &body, const QUrl &url);

struct BackendResult
{
    std::optional<BackendError> error;
    int status = 0;
    QByteArray body; // a select's JSON array, untouched

    [[nodiscard]] bool ok() const { return !error.has_value(); }
};

struct SelectQuery
{
    QString columns = QStringLiteral("*");
    QList<std::pair<QString, QVariant>> equalTo; // col=eq.value; text as is, Booleans as true/false
    std::optional<QString> orderDescendingNullsLast;
    std::optional<int> limit;
};

struct BackendLimits
{
    std::chrono::milliseconds timeout{30'000}; // a whole request, first byte to last
    qint64 maxResponseBytes = 8 * 1024 * 1024;
};

// The one client of the hosted database's PostgREST interface. Usable from any thread that runs an event
// loop; requests run concurrently.
class BackendClient
{
public:
    explicit BackendClient(const DeploymentConfig &config, BackendLimits limits = {});

    // False when no backend is configured or its address is unusable; every request then fails at once.
    [[nodiscard]] bool isConfigured() const { return m_restRoot.isValid(); }
    [[nodiscard]] QUrl restRoot() const { return m_restRoot; }

    [[nodiscard]] QCoro::Task<BackendResult> select(QString table, SelectQuery query);
    [[nodiscard]] QCoro::Task<BackendResult> insert(QString table, QJsonObject row);
    // Insert, or on a conflict update the row with the same install_id.
    [[nodiscard]] QCoro::Task<BackendResult> upsert(QString table, QJsonObject row);
    [[nodiscard]] QCoro::Task<BackendResult> update(QString table, QString installId, QJsonObject row);

    // An https address, or a plain http one on this machine; no user name or password in it.
    [[nodiscard]] static bool isUsableOrigin(const QUrl &url);

    // Dates of rows: UTC, milliseconds, no zone designator.
    [[nodiscard]] static QString formatDate(const QDateTime &time);

private:
    [[nodiscard]] std::optional<QUrl> tableUrl(const QString &table, const QString &query,
                                               std::optional<BackendError> &error) const;
    [[nodiscard]] QNetworkRequest request(const QUrl &url, const QByteArray &prefer) const;
    QCoro::Task<BackendResult> send(QByteArray method, QUrl url, QByteArray prefer, QByteArray body,
                                    bool expectJson);

    QUrl m_restRoot;
    QString m_key;
    BackendLimits m_limits;
};
