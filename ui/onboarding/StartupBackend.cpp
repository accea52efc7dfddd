/*
 * Chooses between the first-use welcome and the loader and drives each: start schedules the
 * welcome or runs the loader, begin completes the welcome, and a change of the settings' completed
 * flag then runs the loader.
 */
#include "ui/onboarding/StartupBackend.h"

#include "core/Log.h"
#include "core/Sleep.h"
#include "stores/Settings.h"
#include "ui/TextRules.h"

#include <QPointer>
#include <QTimer>

StartupBackend::StartupBackend(Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_settings, &Settings::hasCompletedWelcomeChanged, this, [this] {
        // Only while the welcome is up or still scheduled; otherwise a change of the flag starts
        // no loader.
        if (m_settings.hasCompletedWelcome() && (m_showWelcome || m_welcomePending)) {
            m_welcomePending = false;
            runLoader();
        }
    });
}

QStringList StartupBackend::loaderMessages()
{
    return {QStringLiteral("Scanning"), QStringLiteral("Finding Ports"), QStringLiteral("Making a List")};
}

void StartupBackend::start()
{
    if (!m_settings.hasCompletedWelcome()) {
        m_welcomePending = true;
        QTimer::singleShot(welcomeDelay, this, [this] { setShowWelcome(true); });
        setShowLoader(false);
    } else {
        runLoader();
    }
}

QCoro::Task<> StartupBackend::runLoader()
{
    // A sequence already running goes on beside this one.
    QPointer<StartupBackend> self(this);
    const QStringList messages = loaderMessages();
    // The first text appears at once; after each one-second step the next follows, and the third
    // step hides the loader: three texts, three seconds.
    setLoaderMessage(messages.at(0));
    setShowLoader(true);
    for (qsizetype step = 1; step <= messages.size(); ++step) {
        co_await sleepFor(loaderStep, this);
        // The backend may be gone when the sleep ends.
        if (!self)
            co_return;
        if (step < messages.size())
            setLoaderMessage(messages.at(step));
    }
    setShowLoader(false);
}

void StartupBackend::welcomeAppeared()
{
    Log::write(QStringLiteral("🔍 WelcomeView: Attempting to load logo-color image"));
}

bool StartupBackend::begin(const QString &name)
{
    // Trimmed both before and after cleaning, so a name that is blank either way is refused.
    const QString trimmed = TextRules::cleanName(name.trimmed()).trimmed();
    if (trimmed.isEmpty())
        return false;
    m_settings.setUserName(trimmed);
    m_settings.setHasCompletedWelcome(true);
    // Hidden only after the flag is stored, so the handler connected in the constructor can still
    // see the welcome up and run the loader.
    setShowWelcome(false);
    return true;
}

void StartupBackend::setShowWelcome(bool show)
{
    if (m_showWelcome == show)
        return;
    m_showWelcome = show;
    Q_EMIT showWelcomeChanged();
}

void StartupBackend::setShowLoader(bool show)
{
    if (m_showLoader == show)
        return;
    m_showLoader = show;
    Q_EMIT showLoaderChanged();
}

void StartupBackend::setLoaderMessage(const QString &message)
{
    if (m_loaderMessage == message)
        return;
    m_loaderMessage = message;
    Q_EMIT loaderMessageChanged();
}
