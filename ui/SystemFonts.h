#pragma once

#include <QFontDatabase>
#include <QObject>

#include <QtQml/qqmlregistration.h>

// The desktop's fixed-pitch font: every text of the panel uses it.
class SystemFonts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fixedFamily READ fixedFamily CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString fixedFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }
};
