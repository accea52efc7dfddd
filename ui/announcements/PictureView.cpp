/*
 * Draws an in-memory image in a QML item, fitted with its aspect kept, flush left, centred
 * vertically and clipped to rounded corners. setImage resets the implicit size and the cached
 * scaled copy, and paint scales again only when the target's pixel size changes.
 */
#include "ui/announcements/PictureView.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

PictureView::PictureView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PictureView::setImage(const QImage &image)
{
    if (image == m_image)
        return;
    m_image = image;
    // Clearing the cache makes paint scale the new image even when the target size is the same.
    m_scaled = {};
    const QSizeF size = image.deviceIndependentSize();
    setImplicitSize(size.width(), size.height());
    update();
    Q_EMIT imageChanged();
}

QRectF PictureView::pictureRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fitted = m_image.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
    // For example, a 200x100 image in a 300x300 item fits to 300x150, with its top at 75.
    return {0, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void PictureView::paint(QPainter *painter)
{
    const QRectF target = pictureRect();
    if (target.isEmpty())
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // At ratio 2 a 300x150 target needs 600x300 pixels, so high-density screens get full
    // resolution.
    const QSize pixels = (target.size() * ratio).toSize();
    if (m_scaled.size() != pixels) {
        m_scaled = m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainterPath corners;
    corners.addRoundedRect(target, cornerRadius, cornerRadius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setClipPath(corners);
    painter->drawImage(target, m_scaled);
}
