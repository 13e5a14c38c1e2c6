#include "paint_check.h"

#include <cstdlib>

#include <QPainter>

#include "theme.h"

namespace korvtest {

PaintHost::PaintHost(QSize size)
{
    resize(size);
}

void PaintHost::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KorvColors::bg());
}

QColor pixel(QWidget& widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at);
}

bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor over(QColor top, QColor under)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

} // namespace korvtest
