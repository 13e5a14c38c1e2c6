#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

class FrameClock;
class QPainter;

// A three-quarter arc turning once a second, its stroke inside a `size` box centred on `centre`.
void paintSpinner(QPainter& painter, QPointF centre, qreal size, int ms, const QColor& colour, qreal strokeWidth = 2);

// The busy mark of buttons and rows: a turning spinner of a given size that runs only while shown.
class KorvSpinner : public QWidget
{
    Q_OBJECT
public:
    KorvSpinner(qreal size, const QColor& colour, qreal strokeWidth = 2, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return m_colour; }
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    QColor m_colour;
    qreal m_strokeWidth;
    FrameClock* m_clock;
};
