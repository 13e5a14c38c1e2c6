#include "widgets/box_shadow_effect.h"

#include <QPainter>

#include "widgets/soft_shadow.h"

BoxShadowEffect::BoxShadowEffect(std::function<Look()> look, QObject* parent)
    : QGraphicsEffect(parent)
    , m_look(std::move(look))
{ }

QRectF BoxShadowEffect::boundingRectFor(const QRectF& rect) const
{
    const qreal reach = std::ceil(SoftShadow::reach(m_look().blurRadius));
    return rect.adjusted(-reach, -reach, reach, reach);
}

void BoxShadowEffect::draw(QPainter* painter)
{
    const Look look = m_look();
    const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
    SoftShadow::paintRoundedRect(*painter, box, look.cornerRadius, look.blurRadius, look.colour);
    drawSource(painter);
}
