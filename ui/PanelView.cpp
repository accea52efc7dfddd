/*
 * Loads the panel's QML content into a window, either on an engine the view makes and sets up
 * itself or on one the caller gives. Either way the created root item is parented to the window's
 * content item, and a failed load leaves a null root and the error text.
 */
#include "ui/PanelView.h"

#include "ui/ImageProviders.h"
#include "ui/PanelController.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

PanelView::PanelView(PanelController &controller, QQuickWindow &window)
    : m_window(window)
    , m_ownEngine(std::make_unique<QQmlEngine>())
{
    // The engine is set up before load, because the content is created inside load on this engine.
    setUpPanelEngine(*m_ownEngine, controller.applications());
    load(controller, *m_ownEngine);
}

PanelView::PanelView(PanelController &controller, QQuickWindow &window, QQmlEngine &engine)
    : m_window(window)
{
    load(controller, engine);
}

PanelView::~PanelView()
{
    // The root item goes first, while the engine that created it still exists.
    m_root.reset();
}

void PanelView::load(PanelController &controller, QQmlEngine &engine)
{
    m_window.setColor(Qt::black);
    m_window.resize(size());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Kestrum/Ui/ContentView.qml")));
    // Qt 6.4 crashes when asked to create from a component that failed to load.
    QObject *created = component.isReady() ? component.createWithInitialProperties(
                                                 {{QStringLiteral("controller"), QVariant::fromValue(&controller)}})
                                           : nullptr;
    // An object that is not a QQuickItem gives a null root, so it is deleted here and counts as a
    // failed load.
    m_root.reset(qobject_cast<QQuickItem *>(created));
    if (!m_root) {
        delete created;
        m_error = component.errorString().trimmed();
        return;
    }
    m_root->setParentItem(m_window.contentItem());
}
