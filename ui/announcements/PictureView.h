#pragma once

#include <QImage>
#include <QQuickPaintedItem>

#include <QtQml/qqmlregistration.h>

// A picture held in memory, which an Image item could show only through an image provider: drawn as large as the
// item allows with its aspect kept, against the left edge, centred vertically, its corners rounded.
class PictureView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    static constexpr qreal cornerRadius = 8;

    explicit PictureView(QQuickItem *parent = nullptr);

    [[nodiscard]] QImage image() const { return m_image; }
    void setImage(const QImage &image);

    // Where the picture lands in the item.
    [[nodiscard]] QRectF pictureRect() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage m_image;
    // The picture at the size it was last drawn: a smooth scale once, not a bilinear one every frame.
    QImage m_scaled;
};
