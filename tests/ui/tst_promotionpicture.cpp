// The announcement card's picture: which addresses it fetches, what it makes of real answers over TLS on loopback,
// that a later call outruns a load still running, and how the view lays the picture out.
#include "ui/announcements/PictureView.h"
#include "ui/announcements/PromotionPicture.h"

#include "FakeHttpServer.h"
#include "FakeHttpsServer.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace std::chrono_literals;
using Status = PromotionPicture::Status;
using Mode = FakeHttpsServer::Mode;

Q_DECLARE_METATYPE(FakeHttpsServer::Mode)

namespace {

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x80, 0xc0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

quint32 crc32(QByteArrayView data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real 1x1 PNG whose header claims another size, its checksum made to match.
QByteArray pngClaiming(QSize claimed)
{
    QByteArray bytes = png(QSize(1, 1));
    // After the 8-byte signature: the header chunk's length, "IHDR", width, height, five more bytes, then the
    // checksum over the type and the 13 data bytes.
    char *header = bytes.data() + 8;
    qToBigEndian<quint32>(claimed.width(), header + 8);
    qToBigEndian<quint32>(claimed.height(), header + 12);
    qToBigEndian<quint32>(crc32(QByteArrayView(header + 4, 17)), header + 21);
    return bytes;
}

QByteArray ok(const QByteArray &body)
{
    return FakeHttpsServer::response(200, "image/png", body);
}

// Every status the picture changed to, in order.
struct StatusLog
{
    explicit StatusLog(PromotionPicture &picture)
    {
        QObject::connect(&picture, &PromotionPicture::changed, &context,
                         [this, &picture] { statuses.append(picture.status()); });
    }
    QObject context;
    QList<Status> statuses;
};

std::unique_ptr<PromotionPicture> trustingPicture()
{
    auto picture = std::make_unique<PromotionPicture>();
    picture->setExtraCaCertificates({FakeHttpsServer::certificate()});
    return picture;
}

// Invalid when there is none.
QSize shownSize(const PromotionPicture &picture)
{
    return picture.image().isNull() ? QSize() : picture.image().size();
}

} // namespace

class TestPromotionPicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend: Qt's OpenSSL plugin needs libssl3");
        QVERIFY(!FakeHttpsServer::certificate().isNull());
        // Otherwise the oversized row would fail for a broken header, not for its size.
        QByteArray claiming = pngClaiming(QSize(30000, 30000));
        QBuffer buffer(&claiming);
        QCOMPARE(QImageReader(&buffer).size(), QSize(30000, 30000));
    }

    void addressDecidesWhetherToFetch_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Status>("expected");
        QTest::newRow("empty") << "" << Status::None;
        QTest::newRow("not a URL") << "not a url" << Status::None;
        QTest::newRow("relative path") << "/relative/path.png" << Status::None;
        QTest::newRow("no host") << "https:///p.png" << Status::None;
        QTest::newRow("plain http") << "http://127.0.0.1:{port}/p.png" << Status::Failed;
        QTest::newRow("ftp") << "ftp://127.0.0.1:{port}/p.png" << Status::Failed;
    }

    void addressDecidesWhetherToFetch()
    {
        QFETCH(QString, address);
        QFETCH(Status, expected);
        FakeHttpServer server(FakeHttpServer::response(200, "image/png", png(QSize(8, 8))));
        PromotionPicture picture;
        // Shown first, so a load that starts anything at all is seen.
        picture.present(Status::Ready, QImage(4, 4, QImage::Format_RGB32));
        StatusLog log(picture);

        picture.load(address.replace(QLatin1String("{port}"), QString::number(server.serverPort())));

        QCOMPARE(log.statuses, QList<Status>{expected});
        QVERIFY(picture.image().isNull());
        // Long enough for a request on loopback to arrive.
        QTest::qWait(200);
        QCOMPARE(server.requests, 0);
        QCOMPARE(log.statuses, QList<Status>{expected});
    }

    void answers_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QSize>("shown");
        // Deadlines other than the stall's lie beyond the wait for the outcome: only the size cap can end the
        // endless body in time.
        QTest::newRow("small picture") << Mode::Answer << ok(png(QSize(64, 32))) << 30000 << QSize(64, 32);
        QTest::newRow("large picture, scaled to fit") << Mode::Answer << ok(png(QSize(2000, 1000))) << 30000
                                                      << QSize(600, 300);
        QTest::newRow("server never answers") << Mode::Stall << QByteArray() << 400 << QSize();
        QTest::newRow("endless body") << Mode::Endless
                                      << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n")
                                      << 30000 << QSize();
        QTest::newRow("not found, with a picture") << Mode::Answer
                                                   << FakeHttpsServer::response(404, "image/png", png(QSize(8, 8)))
                                                   << 30000 << QSize();
        QTest::newRow("no redirect to follow, with a picture")
            << Mode::Answer << FakeHttpsServer::response(300, "image/png", png(QSize(8, 8))) << 30000 << QSize();
        QTest::newRow("not a picture") << Mode::Answer << ok("<html><body>Sale!</body></html>") << 30000 << QSize();
        QTest::newRow("header claims 30000x30000") << Mode::Answer << ok(pngClaiming(QSize(30000, 30000))) << 30000
                                                   << QSize();
        QTest::newRow("real picture wider than decodable") << Mode::Answer << ok(png(QSize(4200, 10))) << 30000
                                                           << QSize();
    }

    void answers()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, response);
        QFETCH(int, deadlineMs);
        QFETCH(QSize, shown);
        FakeHttpsServer server(mode, response);
        const auto picture = trustingPicture();
        PromotionPicture::Limits limits;
        limits.deadline = std::chrono::milliseconds(deadlineMs);
        picture->setLimits(limits);
        StatusLog log(*picture);

        picture->load(server.origin() + QStringLiteral("/promo.png"));

        const Status outcome = shown.isValid() ? Status::Ready : Status::Failed;
        QTRY_COMPARE_WITH_TIMEOUT(picture->status(), outcome, 10000);
        QCOMPARE(log.statuses, (QList<Status>{Status::Loading, outcome}));
        QCOMPARE(shownSize(*picture), shown);
        QCOMPARE(server.requests, 1);
        // A loader that gives up hangs up, rather than leave the server writing.
        QTRY_COMPARE(server.dropped, mode == Mode::Answer ? 0 : 1);
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("toHttps");
        QTest::addColumn<Status>("expected");
        QTest::newRow("to https") << true << Status::Ready;
        QTest::newRow("to plain http") << false << Status::Failed;
    }

    void redirects()
    {
        QFETCH(bool, toHttps);
        QFETCH(Status, expected);
        FakeHttpsServer secure(Mode::Answer, ok(png(QSize(16, 16))));
        FakeHttpServer plain(FakeHttpServer::response(200, "image/png", png(QSize(16, 16))));
        const QString target = (toHttps ? secure.origin() : plain.origin()) + QStringLiteral("/moved.png");
        FakeHttpsServer redirecting(Mode::Answer, "HTTP/1.1 302 Found\r\nLocation: " + target.toUtf8()
                                                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const auto picture = trustingPicture();

        picture->load(redirecting.origin() + QStringLiteral("/promo.png"));

        QTRY_COMPARE_WITH_TIMEOUT(picture->status(), expected, 10000);
        QCOMPARE(redirecting.requests, 1);
        QCOMPARE(secure.requests + plain.requests, toHttps ? 1 : 0);
    }

    void laterCallOutrunsRunningLoad_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("another load") << "load" << Status::Ready << QSize(48, 24);
        QTest::newRow("clear") << "clear" << Status::None << QSize();
        QTest::newRow("present") << "present" << Status::Ready << QSize(5, 5);
    }

    void laterCallOutrunsRunningLoad()
    {
        QFETCH(QString, call);
        QFETCH(Status, expected);
        QFETCH(QSize, shown);
        FakeHttpsServer first(Mode::Stall);
        FakeHttpsServer second(Mode::Answer, ok(png(QSize(48, 24))));
        const auto picture = trustingPicture();
        picture->load(first.origin() + QStringLiteral("/first.png"));
        QTRY_COMPARE(first.requests, 1);
        StatusLog log(*picture);

        if (call == QLatin1String("load"))
            picture->load(second.origin() + QStringLiteral("/second.png"));
        else if (call == QLatin1String("clear"))
            picture->clear();
        else
            picture->present(Status::Ready, QImage(5, 5, QImage::Format_RGB32));

        QTRY_COMPARE_WITH_TIMEOUT(picture->status(), expected, 10000);
        // The first request is ended at once, not left to run into its deadline.
        QTRY_COMPARE(first.dropped, 1);
        // By now the ended request has been seen out, and it changed nothing.
        QCOMPARE(log.statuses, QList<Status>{expected});
        QCOMPARE(shownSize(*picture), shown);
    }

    void destroyedDuringLoad()
    {
        FakeHttpsServer server(Mode::Stall);
        auto picture = trustingPicture();
        picture->load(server.origin() + QStringLiteral("/promo.png"));
        QTRY_COMPARE(server.requests, 1);

        picture.reset();

        // The request ends with the picture, and its end finds nothing left to update.
        QTRY_COMPARE(server.dropped, 1);
    }

    void viewFitsPictureLeftAndCentred_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRectF>("drawn");
        // The item is 200x100 in each row.
        QTest::newRow("wide, scaled up") << QSize(100, 20) << QRectF(0, 30, 200, 40);
        QTest::newRow("tall, scaled down") << QSize(100, 400) << QRectF(0, 0, 25, 100);
    }

    void viewFitsPictureLeftAndCentred()
    {
        QFETCH(QSize, picture);
        QFETCH(QRectF, drawn);
        PictureView view;
        QImage image(picture, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        view.setImage(image);
        QCOMPARE(QSizeF(view.implicitWidth(), view.implicitHeight()), QSizeF(picture));
        view.setSize(QSizeF(200, 100));
        QCOMPARE(view.pictureRect(), drawn);

        QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        view.paint(&painter);
        painter.end();
        const QRect inside = drawn.toRect();
        QCOMPARE(canvas.pixelColor(inside.center()), QColor(Qt::red));
        // Rounded: the corners stay clear.
        QCOMPARE(canvas.pixelColor(inside.topLeft()).alpha(), 0);
        QCOMPARE(canvas.pixelColor(inside.bottomRight()).alpha(), 0);
        // Nothing is drawn right of the picture.
        QCOMPARE(canvas.pixelColor(199, 50).alpha(), drawn.right() < 199 ? 0 : 255);
    }
};

QTEST_MAIN(TestPromotionPicture)
#include "tst_promotionpicture.moc"
