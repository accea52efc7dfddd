#pragma once

#include "LaunchAtLoginManager.h"
#include "PanelController.h"
#include "PortScanner.h"
#include "Preferences.h"
#include "Settings.h"

#include <QTemporaryDir>

#include <memory>

// What a panel under test stands on: its stores in a throwaway folder, and a scanner whose listing is empty.
struct PanelStores
{
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json"))};
    Settings settings{preferences};
    LaunchAtLoginManager launchAtLogin{XdgAutostart(dir.filePath(QStringLiteral("autostart/kestrum.desktop")))};

    [[nodiscard]] std::unique_ptr<PortScanner> makeScanner(UsageReporter *usage = nullptr)
    {
        PortScannerSetup setup;
        setup.lsofCandidates = {QStringLiteral("/bin/true")};
        setup.preferences = &preferences;
        setup.usage = usage;
        return std::make_unique<PortScanner>(false, 5.0, setup);
    }

    // The panel's wiring onto these stores and the given events.
    [[nodiscard]] PanelSetup panelSetup(PanelEvents *events)
    {
        PanelSetup setup;
        setup.settings = &settings;
        setup.launchAtLogin = &launchAtLogin;
        setup.events = events;
        return setup;
    }
};
