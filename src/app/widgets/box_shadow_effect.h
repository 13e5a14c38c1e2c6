#pragma once

#include <functional>

#include <QColor>
#include <QGraphicsEffect>

// Paints a soft shadow of the widget's rounded box past the widget's own rect, then the widget itself, so the
// widget keeps the size screens lay it out by. Input stays on the widget's rect. Never nest graphics effects:
// Qt draws only the outermost.
class BoxShadowEffect : public QGraphicsEffect
{
    Q_OBJECT
public:
    struct Look
    {
        QColor colour;
        qreal blurRadius = 0;
        qreal cornerRadius = 0;
    };

    // `look` is asked at each paint, so colours follow the current brightness.
    explicit BoxShadowEffect(std::function<Look()> look, QObject* parent = nullptr);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    std::function<Look()> m_look;
};
