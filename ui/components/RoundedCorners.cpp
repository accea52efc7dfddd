/*
 * Clears the corners outside a rounded rectangle to transparent, on the software scene graph only.
 * updatePaintNode makes or reuses a CornerNode, gives it the item's current size and radius and
 * marks it dirty; the node's render then fills that corner shape with the renderer's own painter
 * in clear mode.
 */
#include "ui/components/RoundedCorners.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

namespace {

class CornerNode : public QSGRenderNode
{
public:
    explicit CornerNode(QQuickWindow *window)
        : m_window(window)
    {
    }

    void setShape(QSizeF size, qreal radius)
    {
        m_size = size;
        m_corners = QPainterPath();
        m_corners.addRect(QRectF(QPointF(0, 0), size));
        QPainterPath inside;
        inside.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
        // The full rectangle minus its rounded inside leaves only the four corner pieces.
        m_corners = m_corners.subtracted(inside);
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        painter->save();
        // The clip first: it is in window coordinates.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setRenderHint(QPainter::Antialiasing);
        // Clear mode makes every covered pixel fully transparent whatever the brush, so the fill
        // colour does not matter.
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
        painter->fillPath(m_corners, Qt::black);
        painter->restore();
    }

    // save and restore in render leave the painter as found, so no renderer state is reported
    // changed.
    [[nodiscard]] StateFlags changedStates() const override { return {}; }
    [[nodiscard]] RenderingFlags flags() const override { return BoundedRectRendering; }
    [[nodiscard]] QRectF rect() const override { return {QPointF(0, 0), m_size}; }

private:
    QQuickWindow *m_window;
    QSizeF m_size;
    QPainterPath m_corners;
};

} // namespace

RoundedCorners::RoundedCorners(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void RoundedCorners::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

QSGNode *RoundedCorners::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    // On any other renderer an existing node is deleted and none is returned, so nothing is drawn.
    if (!window() || window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
        delete node;
        return nullptr;
    }
    // Only a CornerNode is ever returned from here, which the cast relies on.
    auto *corners = static_cast<CornerNode *>(node);
    if (!corners)
        corners = new CornerNode(window());
    corners->setShape(size(), m_radius);
    corners->markDirty(QSGNode::DirtyMaterial);
    return corners;
}
