#pragma once

#include <utility>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace korvtest {

// A shown host painted `bg` around one component, so shadows past the component show in host.grab().
class PaintHost : public QWidget
{
public:
    explicit PaintHost(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The colour at `at` of what `widget` shows, its children included.
QColor pixel(QWidget& widget, QPoint at);

// Channel by channel within `tolerance` (composited colours differ by rounding).
bool near(QColor actual, QColor expected, int tolerance = 2);

// `over` composited on opaque `under`.
QColor over(QColor top, QColor under);

// The largest difference of one colour channel between two pictures of one size, and where.
std::pair<int, QPoint> largestDifference(const QImage& a, const QImage& b);

} // namespace korvtest
