#pragma once

#include <QObject>

#include <QtQml/qqmlregistration.h>

class QQuickItem;

// A list view makes a row when the row comes into sight, after the rows already there, so its rows can sit
// among their parent's children out of the list's order (as when the filter lets rows back). A screen reader
// and Tab follow that order: this puts the rows back in the list's.
class RowOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Orders the children of a list view's content item that have a row index by that index.
    Q_INVOKABLE static void restack(QQuickItem *content);
};
