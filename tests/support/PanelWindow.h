#pragma once

#include "ui/PanelController.h"
#include "ui/PanelView.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The whole panel in a window of its own, driven as a keyboard user drives it.
class PanelWindow
{
public:
    explicit PanelWindow(PanelController &controller)
        : m_view(controller, m_window)
    {
        if (!m_view.root())
            qFatal("the panel did not load: %s", qPrintable(m_view.errorString()));
        m_window.show();
        m_window.requestActivate();
        if (!QTest::qWaitForWindowActive(&m_window))
            qWarning("the panel window did not become active");
    }

    [[nodiscard]] QQuickWindow &window() { return m_window; }
    [[nodiscard]] QQuickItem &root() { return *m_view.root(); }

    // The first visible item of that name, or none.
    [[nodiscard]] QQuickItem *visibleItem(const QString &name) const { return find(m_view.root(), name); }

    [[nodiscard]] QQuickItem *focused() const { return m_window.activeFocusItem(); }

    // Tabs to the button with that text, as a keyboard user would, and presses it. False when Tab never
    // reaches it.
    bool press(const QString &text)
    {
        for (int step = 0; step < 12; ++step) {
            if (QQuickItem *item = focused(); item && item->property("text").toString() == text
                && item->inherits("QQuickAbstractButton")) {
                QTest::keyClick(&m_window, Qt::Key_Space);
                return true;
            }
            QTest::keyClick(&m_window, Qt::Key_Tab);
        }
        return false;
    }

    // Tabs until the item of that name has the focus. False when Tab never reaches it.
    bool tabTo(const QString &name)
    {
        for (int step = 0; step < 12; ++step) {
            if (QQuickItem *item = focused(); item && item->objectName() == name)
                return true;
            QTest::keyClick(&m_window, Qt::Key_Tab);
        }
        return false;
    }

    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(&m_window, c.toLatin1());
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&m_window, key, modifiers);
    }

private:
    static QQuickItem *find(QQuickItem *item, const QString &name)
    {
        if (!item->isVisible())
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickWindow m_window;
    PanelView m_view;
};
