#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// What the tray told of the icon: its rectangle (X trays), or where it was clicked (a StatusNotifierItem's
// Activate), or nothing.
struct TrayAnchor
{
    QRect icon;
    std::optional<QPoint> click;
};

// Where the panel opens, kept inside the screen's available area: centred under the tray icon, or above it when
// the icon sits in the lower half of the screen; the same about the click when only the click is known. With
// neither, in the corner of the area at the tray's edge (the screen edge the desktop's panels take the most
// of; top-right when none does), never at the pointer, which may be stale where the tray is not ours to see.
[[nodiscard]] QPoint popoverPosition(const TrayAnchor &anchor, const QRect &screen, const QRect &available,
                                     QSize panel);
