/*
 * Builds the panel's services from its parts and fills an empty announcement fetcher with one that
 * yields nothing.
 */
#include "app/PanelWiring.h"

#include "app/ApplySettings.h"

PanelServices panelServices(const PanelParts &parts, PanelActions actions)
{
    if (!actions.fetchNextNotification)
        actions.fetchNextNotification = []() -> QCoro::Task<std::optional<AppNotification>> { co_return std::nullopt; };
    // The settings hook captures the parts by reference, so those parts must outlive the returned
    // services.
    return PanelServices{
        parts,
        [&settings = parts.settings, &scanner = parts.scanner, &notifier = parts.notifier,
         &launchAtLogin = parts.launchAtLogin] { applySettings(settings, scanner, notifier, launchAtLogin); },
        std::move(actions.fetchNextNotification),
        std::move(actions.announcements),
        std::move(actions.settings),
    };
}
