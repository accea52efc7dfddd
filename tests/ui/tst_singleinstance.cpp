// One Kestrum per session, over a private session bus, and with a lock file where there is no bus.
#include "app/SingleInstance.h"

#include "LogCapture.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QDBusConnection connection(const QString &name)
    {
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!m_bus.address().isEmpty(), "dbus-daemon did not start"); }

    void secondStartOpensTheFirstOnesPanel()
    {
        auto first = std::make_unique<SingleInstance>(connection(QStringLiteral("first")), m_dir.path());
        QVERIFY(first->claim());
        QSignalSpy shown(first.get(), &SingleInstance::showRequested);

        LogCapture log;
        SingleInstance second(connection(QStringLiteral("second")), m_dir.path());
        QVERIFY(!second.claim());
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running: asked it to open its panel")});

        // Once the first has gone, the next start is the one.
        first.reset();
        SingleInstance third(connection(QStringLiteral("third")), m_dir.path());
        QVERIFY(third.claim());
    }

    void withoutABusALockFileDecides()
    {
        const auto noBus = [](const QString &name) {
            return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
        };
        auto first = std::make_unique<SingleInstance>(noBus(QStringLiteral("lock-first")), m_dir.path());
        QVERIFY(first->claim());
        LogCapture log;
        SingleInstance second(noBus(QStringLiteral("lock-second")), m_dir.path());
        QVERIFY(!second.claim());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running")});
        first.reset();
        SingleInstance third(noBus(QStringLiteral("lock-third")), m_dir.path());
        QVERIFY(third.claim());
    }

private:
    PrivateSessionBus m_bus;
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
