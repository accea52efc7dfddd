#include "ui/PanelController.h"

#include "core/Decimal.h"
#include "core/Log.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/history/ClearHistoryBackend.h"
#include "ui/onboarding/StartupBackend.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"

#include <QPointer>

PanelController::PanelController(PanelServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_killConfirmation(std::make_unique<KillConfirmationBackend>(m_services.stopper))
    , m_clearHistory(std::make_unique<ClearHistoryBackend>(m_services.history))
    , m_announcement(std::make_unique<AnnouncementBackend>(m_services.announcementActions))
    , m_labelEditor(std::make_unique<LabelEditorBackend>(m_services.labels))
    , m_settingsPage(std::make_unique<SettingsBackend>(m_services.settings, m_services.scanner,
                                                       m_services.launchAtLogin, m_services.notifications,
                                                       m_services.settingsActions))
    , m_startup(std::make_unique<StartupBackend>(m_services.settings))
    , m_copyNotice(std::make_unique<CopyNoticeBackend>())
{
    connect(&m_services.scanner, &PortScanner::highlightedPortKeyChanged, this, &PanelController::logHighlight);
    // A confirmed kill leaves the panel where the shell should put it again.
    connect(m_killConfirmation.get(), &CardBackend::finished, this, &PanelController::reanchorRequested);
}

PanelController::~PanelController() = default;

void PanelController::setPage(Page page)
{
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void PanelController::setHoveredPortID(const QString &id)
{
    if (m_hoveredPortID == id)
        return;
    m_hoveredPortID = id;
    Q_EMIT hoveredPortIDChanged();
}

void PanelController::appear()
{
    if (m_services.applySettings)
        m_services.applySettings();
    m_startup->start();
    Q_EMIT appeared();
}

void PanelController::popoverDidShow()
{
    runAnnouncementCheck();
}

QCoro::Task<> PanelController::runAnnouncementCheck()
{
    if (!m_services.fetchNextNotification)
        co_return;
    QPointer<PanelController> self(this);
    std::optional<AppNotification> next = co_await m_services.fetchNextNotification();
    if (!self)
        co_return;
    m_announcement->show(std::move(next));
    Q_EMIT announcementCheckFinished();
}

void PanelController::logHighlight()
{
    const QStringList parts = m_services.scanner.highlightedPortKey().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    const std::optional<qint64> pid = parseDecimal(parts.at(0));
    const std::optional<qint64> port = parseDecimal(parts.at(1));
    if (!pid || !port)
        return;
    for (const PortInfo &info : m_services.scanner.ports()) {
        if (info.pid == *pid && info.port == *port) {
            Log::write(QStringLiteral("📍 Highlighting port: %1").arg(info.port));
            return;
        }
    }
}
