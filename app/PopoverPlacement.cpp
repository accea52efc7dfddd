#include "app/PopoverPlacement.h"

#include <algorithm>

namespace {

constexpr int gap = 4;

} // namespace

QPoint popoverPosition(const QRect &icon, const QRect &screen, QSize panel, QPoint pointer)
{
    QPoint position;
    if (icon.isValid() && !icon.isEmpty()) {
        const bool lowerHalf = icon.center().y() > screen.center().y();
        position.setX(icon.center().x() - panel.width() / 2);
        position.setY(lowerHalf ? icon.top() - gap - panel.height() : icon.bottom() + 1 + gap);
    } else {
        position = QPoint(pointer.x() - panel.width() / 2, pointer.y() + gap);
    }
    if (screen.isValid()) {
        position.setX(std::clamp(position.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width())));
        position.setY(std::clamp(position.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height())));
    }
    return position;
}
