/*
 * Blurs what lies under a card once, as it appears. itemChange queues a single capture for a later
 * turn of the event loop; capture hides the parent card, grabs the window, cuts out this item's
 * area in device pixels and stores it softened; paint then stretches that stored image over the
 * item on each redraw. blurred and softened keep no state and work on any image.
 */
#include "ui/components/Backdrop.h"

#include <QPainter>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// One box-blur pass along rows (or, with `vertical`, columns) of premultiplied ARGB pixels.
void boxPass(const QImage &from, QImage &to, int radius, bool vertical)
{
    const int width = from.width();
    const int height = from.height();
    const int lines = vertical ? width : height;
    const int length = vertical ? height : width;
    // The window spans radius pixels on each side plus the centre: radius 2 gives 5, and each
    // channel sum is divided by 5.
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(length);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i)
            line[i] = vertical ? reinterpret_cast<const QRgb *>(from.constScanLine(i))[l]
                               : reinterpret_cast<const QRgb *>(from.constScanLine(l))[i];
        // Sums over the window, the edge pixel repeated beyond the ends.
        int sum[4] = {0, 0, 0, 0};
        const auto add = [&sum](QRgb pixel, int sign) {
            sum[0] += sign * qAlpha(pixel);
            sum[1] += sign * qRed(pixel);
            sum[2] += sign * qGreen(pixel);
            sum[3] += sign * qBlue(pixel);
        };
        // Primes the window for position 0 with the edge repeated: with radius 2, k runs from −2
        // to 2 and reads pixels 0, 0, 0, 1 and 2.
        for (int k = -radius; k <= radius; ++k)
            add(line[std::clamp(k, 0, length - 1)], 1);
        for (int i = 0; i < length; ++i) {
            const QRgb out = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            if (vertical)
                reinterpret_cast<QRgb *>(to.scanLine(i))[l] = out;
            else
                reinterpret_cast<QRgb *>(to.scanLine(l))[i] = out;
            // Slides the window after writing: the pixel entering on the right is added and the
            // one leaving on the left taken off, both clamped to the ends, so the work per pixel
            // does not grow with the radius.
            add(line[std::min(i + radius + 1, length - 1)], 1);
            add(line[std::max(i - radius, 0)], -1);
        }
    }
}

} // namespace

Backdrop::Backdrop(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

void Backdrop::setRadius(int radius)
{
    if (m_radius == radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
}

QImage Backdrop::blurred(const QImage &image, int radius)
{
    if (image.isNull() || radius <= 0)
        return image;
    // Each round reads a into b along rows, then b back into a along columns, so after three
    // rounds the result sits in a.
    QImage a = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage b(a.size(), a.format());
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(a, b, radius, false);
        boxPass(b, a, radius, true);
    }
    a.setDevicePixelRatio(image.devicePixelRatio());
    return a;
}

QImage Backdrop::softened(const QImage &image, int radius)
{
    constexpr int factor = 4;
    // Under four pixels in either direction the quarter copy would have no pixels, so such images
    // are blurred at full size.
    if (image.isNull() || image.width() < factor || image.height() < factor)
        return blurred(image, radius);
    // A blur keeps no detail finer than its radius, so nothing is lost by working on a smaller copy.
    const QImage small = image.scaled(image.size() / factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The radius shrinks with the picture but never below 1: radius 16 becomes 4, radius 3 becomes
    // 1.
    return blurred(small, std::max(1, radius / factor));
}

void Backdrop::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // Taken once, as the card first appears: what it covers stays still under it.
    if ((change == ItemSceneChange || change == ItemVisibleHasChanged) && m_image.isNull() && !m_pending) {
        m_pending = true;
        QTimer::singleShot(0, this, &Backdrop::capture);
    }
}

void Backdrop::capture()
{
    m_pending = false;
    QQuickWindow *shown = window();
    if (!m_image.isNull() || !shown || !shown->isVisible() || !isVisible() || width() <= 0 || height() <= 0)
        return;
    // The card this backdrop belongs to is left out of the frame, so the frame is what lies under it.
    QQuickItem *card = parentItem();
    const qreal cardOpacity = card ? card->opacity() : 1.0;
    if (card)
        card->setOpacity(0);
    const QImage frame = shown->grabWindow();
    if (card)
        card->setOpacity(cardOpacity);
    if (frame.isNull())
        return;
    // Frame pixels per window unit: a 400-wide window grabbed at 800 pixels gives 2, so a scene
    // rect at (10, 20) sized 100×50 becomes pixels at (20, 40) sized 200×100, then clipped to the
    // frame.
    const qreal ratio = frame.width() / qreal(std::max(1, shown->width()));
    const QRectF area = mapRectToScene(boundingRect());
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & frame.rect();
    QImage part = frame.copy(pixels);
    part.setDevicePixelRatio(ratio);
    m_image = softened(part, int(m_radius * ratio));
    Q_EMIT capturedChanged();
    update();
}

void Backdrop::paint(QPainter *painter)
{
    if (!m_image.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(boundingRect(), m_image);
    }
}
