/*
 * Connects tests to a locally started backend whose settings come from a KEY=value file named by
 * KESTRUM_TEST_BACKEND_ENV. The constructor reads that file once into a map, and every other
 * method reads from it: url and key feed config, the PostgreSQL host, port, user and database go
 * onto the psql command line, and the URL is the base for the /__faults and /__requests endpoints.
 * The fault and request-log calls each make their own network manager and wait for the reply in
 * place, blocking the caller for up to ten seconds per reply.
 */
#pragma once

#include "backend/DeploymentConfig.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QTest>

// The local backend the test run started: its address and key, SQL straight into its PostgreSQL, and its
// fault switch.
class TestBackend
{
public:
    TestBackend()
    {
        QFile file(qEnvironmentVariable("KESTRUM_TEST_BACKEND_ENV"));
        // A missing or unreadable file stops the whole run, since no method has anything to work
        // with without it.
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no local backend: %s", qPrintable(file.fileName()));
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Only the first '=' splits, so "A=b=c" stores "b=c" under "A"; lines with no '=' or
            // one at the very start are skipped. Only the value is trimmed, which also drops a
            // trailing carriage return.
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                m_env.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)).trimmed());
        }
    }

    // An absent key reads as an empty string, so a missing setting gives an empty URL or key
    // rather than an error.
    [[nodiscard]] QString url() const { return m_env.value("KESTRUM_TEST_BACKEND_URL"); }
    [[nodiscard]] QString key() const { return m_env.value("KESTRUM_TEST_BACKEND_KEY"); }

    [[nodiscard]] DeploymentConfig config() const
    {
        DeploymentConfig c;
        c.backendUrl = url();
        c.backendKey = key();
        return c;
    }

    // Runs SQL as the database owner; the rows as lines of "|"-separated fields.
    QStringList sql(const QString &statement) const
    {
        QProcess psql;
        // -X skips any psqlrc, -q, -A and -t give bare unaligned rows with no header or footer,
        // -F| sets the separator, and ON_ERROR_STOP=1 makes a failing statement end with a
        // non-zero exit.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-h"), m_env.value("KESTRUM_TEST_PG_HOST"), QStringLiteral("-p"),
                    m_env.value("KESTRUM_TEST_PG_PORT"), QStringLiteral("-U"), m_env.value("KESTRUM_TEST_PG_USER"),
                    QStringLiteral("-d"), m_env.value("KESTRUM_TEST_PG_DB"), QStringLiteral("-X"), QStringLiteral("-q"),
                    QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-F|"), QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), statement});
        // A timeout or failure only warns; whatever standard output arrived is still returned, so
        // the caller sees an empty or partial list instead of a stop.
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
            qWarning("psql failed: %s", psql.readAllStandardError().constData());
        // SkipEmptyParts drops the final newline's empty piece and any blank rows.
        return QString::fromUtf8(psql.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Arms a fault for the next request(s); an empty object clears them.
    void fault(const QJsonObject &fault) const
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(url() + QStringLiteral("/__faults")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // An empty object sends DELETE to clear the faults; anything else is posted as the JSON
        // body.
        QNetworkReply *reply = fault.isEmpty() ? network.deleteResource(request)
                                               : network.post(request, QJsonDocument(fault).toJson());
        // The macro spins the event loop so the reply can finish; after ten seconds it fails the
        // current test and returns from here.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        if (reply->error() != QNetworkReply::NoError)
            qWarning("fault switch failed: %s", qPrintable(reply->errorString()));
        delete reply;
    }

    // "METHOD path" of the REST requests since the last call, oldest first; the log is emptied.
    QStringList takeRequests() const
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url() + QStringLiteral("/__requests"))));
        // On timeout this only warns; an unfinished body does not parse as JSON, so the list comes
        // back empty.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
            qWarning("the request log did not answer");
        QStringList requests;
        for (const QJsonValue &entry : QJsonDocument::fromJson(reply->readAll()).array()) {
            const QJsonObject object = entry.toObject();
            // An entry lacking method or path contributes an empty string on that side of the
            // space.
            requests.append(object["method"].toString() + u' ' + object["path"].toString());
        }
        delete reply;
        // The log is cleared only after it has been read, so the next call sees just the requests
        // made after this one.
        QNetworkReply *forget = network.deleteResource(QNetworkRequest(QUrl(url() + QStringLiteral("/__requests"))));
        if (!QTest::qWaitFor([forget] { return forget->isFinished(); }, 10000))
            qWarning("the request log was not emptied");
        delete forget;
        return requests;
    }

private:
    // Filled once by the constructor and never changed afterwards.
    QHash<QString, QString> m_env;
};
