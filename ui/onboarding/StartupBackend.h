#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class Settings;

// What the panel shows as it appears: the welcome screen on first use, otherwise the three-second loader.
class StartupBackend : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the start-up sequence")
    Q_PROPERTY(bool showLoader READ showLoader NOTIFY showLoaderChanged)
    Q_PROPERTY(QString loaderMessage READ loaderMessage NOTIFY loaderMessageChanged)
    Q_PROPERTY(bool showWelcome READ showWelcome WRITE setShowWelcome NOTIFY showWelcomeChanged)

public:
    static constexpr std::chrono::milliseconds welcomeDelay{300};
    static constexpr std::chrono::milliseconds loaderStep{1000};

    explicit StartupBackend(Settings &settings, QObject *parent = nullptr);

    [[nodiscard]] bool showLoader() const { return m_showLoader; }
    [[nodiscard]] QString loaderMessage() const { return m_loaderMessage; }
    [[nodiscard]] bool showWelcome() const { return m_showWelcome; }
    void setShowWelcome(bool show);

    // The welcome screen after a short delay while it has not been completed, else the loader.
    void start();

    // "Begin": stores the name as the settings page keeps names (cleaned, trimmed), completes the welcome and
    // closes it. A blank name does nothing and answers false.
    Q_INVOKABLE bool begin(const QString &name);

    // The welcome screen came on screen.
    Q_INVOKABLE void welcomeAppeared();

    // The loader's three texts, in order.
    [[nodiscard]] static QStringList loaderMessages();

Q_SIGNALS:
    void showLoaderChanged();
    void loaderMessageChanged();
    void showWelcomeChanged();

private:
    void setShowLoader(bool show);
    void setLoaderMessage(const QString &message);
    QCoro::Task<> runLoader();

    Settings &m_settings;
    // Hidden until the first appearance, which comes before the panel is first drawn.
    bool m_showLoader = false;
    QString m_loaderMessage = QStringLiteral("Scanning ports");
    bool m_showWelcome = false;
    bool m_welcomePending = false;
};
