#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the panel opens: centred under the tray icon, above it when the icon sits in the lower half of the screen,
// kept on the screen; at the pointer when the tray tells nothing about the icon.
[[nodiscard]] QPoint popoverPosition(const QRect &icon, const QRect &screen, QSize panel, QPoint pointer);
