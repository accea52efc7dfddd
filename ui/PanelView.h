#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <QtQml/qqmlregistration.h>

#include <memory>

class PanelController;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

// The panel put into a window: the one place that knows the panel's size and how its content is loaded. The
// tray shell, the tests, the gallery and the benchmarks hold a window each and keep only what is their own.
class PanelView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A window of the shell, a test or a tool loads the panel")

public:
    // In device-independent pixels; the views that must fill the panel read it as PanelView.Width and .Height.
    enum Size { Width = 350, Height = 380 };
    Q_ENUM(Size)

    [[nodiscard]] static constexpr QSize size() { return {Width, Height}; }

    // Loads ContentView for the controller into the window, sized to the panel, on an engine of the view's own.
    PanelView(PanelController &controller, QQuickWindow &window);
    // The same on a shared engine, set up for the panel by the caller (the gallery loads many panels on one).
    PanelView(PanelController &controller, QQuickWindow &window, QQmlEngine &engine);
    // The content goes before its engine.
    ~PanelView() override;

    // Null when the content did not load; errorString() then says why.
    [[nodiscard]] QQuickItem *root() const { return m_root.get(); }
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QQuickWindow &window() const { return m_window; }

private:
    void load(PanelController &controller, QQmlEngine &engine);

    QQuickWindow &m_window;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    std::unique_ptr<QQuickItem> m_root;
    QString m_error;
};
