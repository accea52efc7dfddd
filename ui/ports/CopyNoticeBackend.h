#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>

// A copy to the clipboard and the notice that says so for two seconds.
class CopyNoticeBackend : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the copy notice")
    // Empty while no notice is up.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static constexpr std::chrono::milliseconds duration{2000};

    using QObject::QObject;

    [[nodiscard]] QString message() const { return m_message; }

    Q_INVOKABLE void copy(const QString &text);

Q_SIGNALS:
    void messageChanged();

private:
    void setMessage(const QString &message);
    QCoro::Task<> clearLater();

    QString m_message;
};
