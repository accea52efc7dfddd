#pragma once

#include "ui/PanelController.h"

// What the panel does beyond its stores. Left empty: no announcements, and the settings page's links and
// buttons do nothing.
struct PanelActions
{
    std::function<QCoro::Task<std::optional<AppNotification>>()> fetchNextNotification;
    AnnouncementActions announcements;
    SettingsActions settings;
};

// The one wiring of the panel onto its parts, for the app, the tests and the gallery alike: each time the panel
// appears, the stored settings reach the scanner and its notifier first.
[[nodiscard]] PanelServices panelServices(const PanelParts &parts, PanelActions actions = {});
