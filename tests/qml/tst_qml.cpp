/*
 * Runs the QML view tests under Qt Quick Test. Setup's slot runs for each QML engine the runner
 * makes. The first call creates one shared fixture and registers it as the QML singleton
 * "Fixture". Every call then prepares that engine with the fixture's applications.
 */
#include "ui/ImageProviders.h"

#include "QmlFixture.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Made once the application exists, and kept across the test files.
        if (!m_fixture) {
            m_fixture = std::make_unique<QmlFixture>();
            qmlRegisterSingletonInstance("KestrumTest", 1, 0, "Fixture", m_fixture.get());
        }
        setUpPanelEngine(*engine, m_fixture->applications());
    }

private:
    std::unique_ptr<QmlFixture> m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(kestrum_views, Setup)
#include "tst_qml.moc"
