#include "app/PanelWiring.h"

#include "app/ApplySettings.h"

PanelServices panelServices(const PanelParts &parts, PanelActions actions)
{
    if (!actions.fetchNextNotification)
        actions.fetchNextNotification = []() -> QCoro::Task<std::optional<AppNotification>> { co_return std::nullopt; };
    return PanelServices{
        .scanner = parts.scanner,
        .stopper = parts.stopper,
        .settings = parts.settings,
        .launchAtLogin = parts.launchAtLogin,
        .labels = parts.labels,
        .history = parts.history,
        .notifications = parts.notifications,
        .applySettings = [&settings = parts.settings, &scanner = parts.scanner,
                          &launchAtLogin = parts.launchAtLogin] { applySettings(settings, scanner, launchAtLogin); },
        .fetchNextNotification = std::move(actions.fetchNextNotification),
        .announcementActions = std::move(actions.announcements),
        .settingsActions = std::move(actions.settings),
    };
}
