/*
 * Chooses the panel's top-left corner from what the tray reported. The icon rectangle is used
 * first, then a click point treated as a 1×1 rectangle, and otherwise a corner at the tray's edge.
 * The result is clamped into the available area, or into the whole screen when that area is
 * invalid.
 */
#include "app/PopoverPlacement.h"

#include <algorithm>

namespace {

constexpr int gap = 4;

enum class Edge { Top, Bottom, Left, Right };

// The edge of the bar that holds the tray: a bar across the top or bottom before a dock at a side, which
// seldom holds one; the larger of two.
Edge trayEdge(const QRect &screen, const QRect &available)
{
    // Each margin is how far the available area is inset from the screen on that side; for
    // example, a 32-pixel top bar gives top 32.
    const int top = available.top() - screen.top();
    const int bottom = screen.bottom() - available.bottom();
    const int left = available.left() - screen.left();
    const int right = screen.right() - available.right();
    if (top > 0 || bottom > 0)
        return top >= bottom ? Edge::Top : Edge::Bottom;
    if (left > right)
        return Edge::Left;
    // With no inset anywhere the result is Top, which atEdge places top-right.
    return right > 0 ? Edge::Right : Edge::Top;
}

QPoint nextTo(const QRect &target, const QRect &screen, QSize panel)
{
    const bool lowerHalf = target.center().y() > screen.center().y();
    // The panel is centred on the target: an icon spanning x 100..123 (centre 111) and a width of
    // 400 give x −89, which the clamp later raises to the area's left edge.
    return {target.center().x() - panel.width() / 2,
            lowerHalf ? target.top() - gap - panel.height() : target.bottom() + 1 + gap};
}

QPoint atEdge(Edge edge, const QRect &area, QSize panel)
{
    const int right = area.right() + 1 - gap - panel.width();
    const int bottom = area.bottom() + 1 - gap - panel.height();
    switch (edge) {
    case Edge::Bottom:
        return {right, bottom};
    case Edge::Left:
        return {area.left() + gap, area.top() + gap};
    case Edge::Right:
    case Edge::Top:
        break;
    }
    return {right, area.top() + gap};
}

} // namespace

QPoint popoverPosition(const TrayAnchor &anchor, const QRect &screen, const QRect &available, QSize panel)
{
    const QRect area = available.isValid() ? available : screen;
    QPoint position;
    if (anchor.icon.isValid() && !anchor.icon.isEmpty())
        position = nextTo(anchor.icon, screen, panel);
    else if (anchor.click)
        position = nextTo(QRect(*anchor.click, QSize(1, 1)), screen, panel);
    else
        position = atEdge(trayEdge(screen, area), area, panel);
    if (area.isValid()) {
        // The max keeps clamp's bounds ordered when the panel is wider or taller than the area,
        // which pins it to the left or top edge.
        position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - panel.width())));
        position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() + 1 - panel.height())));
    }
    return position;
}
