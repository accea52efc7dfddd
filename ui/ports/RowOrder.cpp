/*
 * Puts a list view's content children into the stacking order of their "index" property. When
 * accessibility is on, it also reports the reorder on the parent item.
 */
#include "ui/ports/RowOrder.h"

#include <QAccessible>
#include <QQuickItem>

#include <algorithm>

void RowOrder::restack(QQuickItem *content)
{
    if (!content)
        return;
    struct Row
    {
        QQuickItem *item;
        int index;
    };
    QList<Row> rows;
    for (QQuickItem *child : content->childItems()) {
        // A released row has -1 until it goes.
        const QVariant index = child->property("index");
        if (index.isValid() && index.toInt() >= 0)
            rows.append({child, index.toInt()});
    }
    const auto byIndex = [](const Row &a, const Row &b) { return a.index < b.index; };
    // If the rows are already in order, nothing is restacked and no event is sent.
    if (std::is_sorted(rows.cbegin(), rows.cend(), byIndex))
        return;
    std::stable_sort(rows.begin(), rows.end(), byIndex);
    // Each row goes right after the one before it, so rows indexed 2, 0, 1 end up stacked 0, 1, 2.
    for (qsizetype i = 1; i < rows.size(); ++i)
        rows.at(i).item->stackAfter(rows.at(i - 1).item);
    if (QAccessible::isActive() && content->parentItem()) {
        QAccessibleEvent reordered(content->parentItem(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
    }
}
