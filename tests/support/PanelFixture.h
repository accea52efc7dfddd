#pragma once

#include "PanelStores.h"
#include "PanelWindow.h"

#include <memory>

// What a panel test stands on: throwaway stores, a scanner with an empty listing, and the panel in a window of its
// own. A test class derives from it and builds the parts when its cases need them.
class PanelFixture
{
protected:
    std::unique_ptr<PanelStores> m_stores;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PanelController> m_panel;
    std::unique_ptr<PanelWindow> m_window;

    void makeStores()
    {
        m_stores = std::make_unique<PanelStores>();
        m_scanner = m_stores->makeScanner();
    }

    // The panel on the stores, on screen; `actions` is what it does beyond them.
    void openPanel(PanelActions actions = {})
    {
        m_panel = std::make_unique<PanelController>(m_stores->services(*m_scanner, std::move(actions)));
        m_window = std::make_unique<PanelWindow>(*m_panel);
    }

    void closePanel()
    {
        m_window.reset();
        m_panel.reset();
    }

    void dropStores()
    {
        m_scanner.reset();
        m_stores.reset();
    }
};
