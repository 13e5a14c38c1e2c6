#pragma once

#include <functional>

#include <QWidget>

#include "screens/location_sections.h"

class FrameClock;

// The filter as a segmented control of three equal parts: the current one raised, the others flat and muted.
// One Tab stop; Left and Right move the filter.
class LocationFilterTabs : public QWidget
{
    Q_OBJECT
public:
    explicit LocationFilterTabs(QWidget* parent = nullptr);

    LocationFilter filter() const { return m_filter; }
    // Moves the raised part (over 160 ms) without asking onChanged.
    void setFilter(LocationFilter filter);
    // A tap or key asks for a filter; the owner sets it.
    std::function<void(LocationFilter)> onChanged;

    // Where a filter's part sits.
    QRectF partRect(LocationFilter filter) const;
    // The raised part's left edge now, in parts (0 to 2).
    qreal raisedAt() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override { return {220, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ask(LocationFilter filter);

    LocationFilter m_filter = LocationFilter::all;
    qreal m_from = 0;
    int m_start = 0;
    bool m_moving = false;
    FrameClock* m_clock;
};
