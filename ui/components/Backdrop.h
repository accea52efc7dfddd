#pragma once

#include <QImage>
#include <QQuickPaintedItem>

#include <QtQml/qqmlregistration.h>

// What lies under a card or a full page, blurred: a copy of the panel taken as the card appears (the card, its
// parent item, left out), blurred on the CPU: no compositor blur is portable and the panel draws in software.
// Until the copy is there, and wherever a copy cannot be taken, it draws nothing and the card's own dark layer
// hides the panel.
class Backdrop : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool captured READ captured NOTIFY capturedChanged)

public:
    explicit Backdrop(QQuickItem *parent = nullptr);

    [[nodiscard]] int radius() const { return m_radius; }
    void setRadius(int radius);
    [[nodiscard]] bool captured() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

    // A box blur run three times, close to a Gaussian of the same radius; the image keeps its size.
    [[nodiscard]] static QImage blurred(const QImage &image, int radius);
    // The same look for a fraction of the work: blurred at a quarter of the size, to be drawn scaled up.
    [[nodiscard]] static QImage softened(const QImage &image, int radius);

Q_SIGNALS:
    void radiusChanged();
    void capturedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void capture();

    int m_radius = 8;
    bool m_pending = false;
    QImage m_image;
};
