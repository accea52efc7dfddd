/*
 * Builds the panel's backends from the shared services and derives from their state which layers
 * are shown, whether the column is covered and which card is topmost. Every backend signal that
 * can change a layer feeds updateLayers, which recomputes all three and emits only for what
 * changed. closeTopmost closes the cached topmost card, then a dismissable announcement, and
 * otherwise asks for the panel to close. panelShown applies settings, starts the startup flow and
 * launches the asynchronous announcement check.
 */
#include "ui/PanelController.h"

#include "core/Log.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/history/ClearHistoryBackend.h"
#include "ui/onboarding/StartupBackend.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"
#include "ui/ports/PortsBackend.h"

#include <QPointer>

#include <algorithm>

// Members are built in declaration order: m_services must come before every backend, and the three
// backends that m_ports dereferences must come before m_ports, or it would read null pointers.
PanelController::PanelController(PanelServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_killConfirmation(std::make_unique<KillConfirmationBackend>(m_services.stopper, *m_services.scanner.portsModel()))
    , m_clearHistory(std::make_unique<ClearHistoryBackend>(m_services.history))
    , m_announcement(std::make_unique<AnnouncementBackend>(m_services.announcementActions))
    , m_labelEditor(std::make_unique<LabelEditorBackend>(m_services.labels))
    , m_settingsPage(std::make_unique<SettingsBackend>(m_services.settings, m_services.notifier,
                                                       m_services.launchAtLogin, m_services.notifications,
                                                       m_services.settingsActions))
    , m_startup(std::make_unique<StartupBackend>(m_services.settings))
    , m_copyNotice(std::make_unique<CopyNoticeBackend>())
    , m_ports(std::make_unique<PortsBackend>(PortsBackendParts{
          .scanner = m_services.scanner,
          .opener = m_services.opener,
          .labels = m_services.labels,
          .watchedPorts = m_services.watchedPorts,
          .killConfirmation = *m_killConfirmation,
          .labelEditor = *m_labelEditor,
          .copyNotice = *m_copyNotice,
      }))
{
    connect(this, &PanelController::pageChanged, this, &PanelController::updateLayers);
    for (CardBackend *card : std::initializer_list<CardBackend *>{m_killConfirmation.get(), m_clearHistory.get(),
                                                                 m_announcement.get(), m_labelEditor.get()})
        connect(card, &CardBackend::openChanged, this, &PanelController::updateLayers);
    connect(m_announcement.get(), &AnnouncementBackend::announcementChanged, this, [this] {
        // Cached here so that isShown can hide an open announcement whose type is unknown.
        m_announcementHasCard = m_announcement->type() != AppNotification::Type::unknown;
        updateLayers();
    });
    connect(m_startup.get(), &StartupBackend::showLoaderChanged, this, &PanelController::updateLayers);
    connect(m_startup.get(), &StartupBackend::showWelcomeChanged, this, &PanelController::updateLayers);
    connect(m_copyNotice.get(), &CopyNoticeBackend::messageChanged, this, &PanelController::updateLayers);
    connect(m_killConfirmation.get(), &KillConfirmationBackend::copyRequested, m_copyNotice.get(),
            &CopyNoticeBackend::copy);
    // Run once so that the cached layers, cover flag and topmost card match the backends' first
    // state before any signal arrives.
    updateLayers();
    // A confirmed kill leaves the panel where the shell should put it again.
    connect(m_killConfirmation.get(), &CardBackend::finished, this, &PanelController::reanchorRequested);
}

PanelController::~PanelController() = default;

void PanelController::setPage(Page page)
{
    // Setting the same page again emits nothing, so no layer update runs.
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

bool PanelController::isShown(Layer layer) const
{
    switch (layer) {
    case Layer::Announcement:
        // An announcement of a type the panel has no card for shows nothing.
        return m_announcement->isOpen() && m_announcementHasCard;
    case Layer::Loader:
        // While the welcome screen shows, the loader stays hidden even if loading continues.
        return m_startup->showLoader() && !m_startup->showWelcome();
    case Layer::CopyNotice:
        return !m_copyNotice->message().isEmpty();
    case Layer::Welcome:
        return m_startup->showWelcome();
    case Layer::KillConfirmation:
        return m_killConfirmation->isOpen();
    case Layer::TrackingInfo:
        return m_page == Page::TrackingInfo;
    case Layer::KillHistory:
        return m_page == Page::KillHistory;
    case Layer::ClearHistoryConfirmation:
        return m_clearHistory->isOpen();
    case Layer::LabelEditor:
        return m_labelEditor->isOpen();
    }
    return false;
}

QVariant PanelController::topmostCardValue() const
{
    // QML receives the Layer's integer value, or an undefined value when no card is open.
    return m_topmostCard ? QVariant::fromValue(static_cast<int>(*m_topmostCard)) : QVariant();
}

void PanelController::updateLayers()
{
    // This order is the order of the shownLayers list QML receives.
    constexpr Layer layers[] = {Layer::Announcement, Layer::Loader, Layer::CopyNotice, Layer::Welcome,
                                Layer::KillConfirmation, Layer::TrackingInfo, Layer::KillHistory,
                                Layer::ClearHistoryConfirmation, Layer::LabelEditor};
    QVariantList shown;
    for (const Layer layer : layers) {
        if (isShown(layer))
            shown.append(static_cast<int>(layer));
    }
    // The copy notice covers only the top of the column and leaves it usable.
    const bool covered = std::any_of(std::begin(layers), std::end(layers),
                                     [this](Layer layer) { return layer != Layer::CopyNotice && isShown(layer); });
    // The cards, topmost first; an announcement counts while its card is open, whatever its type.
    std::optional<Layer> topmost;
    // The card order is fixed whatever order they opened in: with the kill confirmation and the
    // label editor both open, the label editor is topmost. Unlike isShown, an announcement of
    // unknown type still counts here.
    if (m_labelEditor->isOpen())
        topmost = Layer::LabelEditor;
    else if (m_clearHistory->isOpen())
        topmost = Layer::ClearHistoryConfirmation;
    else if (m_killConfirmation->isOpen())
        topmost = Layer::KillConfirmation;
    else if (m_announcement->isOpen())
        topmost = Layer::Announcement;

    // Each property emits only when its value changed, so several signals in a row cause no
    // repeated notifications.
    if (shown != m_shownLayers) {
        m_shownLayers = shown;
        Q_EMIT shownLayersChanged();
    }
    if (covered != m_columnCovered) {
        m_columnCovered = covered;
        Q_EMIT columnCoveredChanged();
    }
    if (topmost != m_topmostCard) {
        m_topmostCard = topmost;
        Q_EMIT topmostCardChanged();
    }
}

void PanelController::closeTopmost()
{
    // A card that has not taken the keyboard yet still goes first.
    switch (m_topmostCard.value_or(Layer::Announcement)) {
    case Layer::LabelEditor:
        m_labelEditor->close();
        return;
    case Layer::ClearHistoryConfirmation:
        m_clearHistory->close();
        return;
    case Layer::KillConfirmation:
        m_killConfirmation->close();
        return;
    default:
        break;
    }
    // With no card above it, a dismissable announcement that has not succeeded is closed;
    // otherwise the panel itself closes, unless an announcement card is still shown.
    if (m_announcement->isOpen() && m_announcement->dismissable() && !m_announcement->succeeded())
        m_announcement->close();
    // An announcement that may not be dismissed keeps the panel open as well.
    else if (!isShown(Layer::Announcement))
        requestClose();
}

void PanelController::panelShown()
{
    if (m_services.applySettings)
        m_services.applySettings();
    m_startup->start();
    Q_EMIT shown();
    // The returned task is not awaited, so panelShown returns at once and the check finishes
    // later.
    runAnnouncementCheck();
}

QCoro::Task<> PanelController::runAnnouncementCheck()
{
    // Without a fetcher the check ends at once and announcementCheckFinished is never emitted.
    if (!m_services.fetchNextNotification)
        co_return;
    // The QPointer notices a controller destroyed while the fetch was suspended; without it the
    // lines after co_await would touch a deleted object.
    QPointer<PanelController> self(this);
    std::optional<AppNotification> next = co_await m_services.fetchNextNotification();
    if (!self)
        co_return;
    // The result is passed on even when empty, and announcementCheckFinished follows in either
    // case.
    m_announcement->show(std::move(next));
    Q_EMIT announcementCheckFinished();
}
