#pragma once

#include <QQuickItem>

#include <QtQml/qqmlregistration.h>

// Cuts the corners of what is drawn under it round, leaving them transparent: laid over the whole panel, last.
// The panel draws in software, where no shader effect can mask it, so the corners are cleared with the
// software renderer's own painter; on another renderer it draws nothing and the panel stays square.
class RoundedCorners : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedCorners(QQuickItem *parent = nullptr);

    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

Q_SIGNALS:
    void radiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    qreal m_radius = 10;
};
