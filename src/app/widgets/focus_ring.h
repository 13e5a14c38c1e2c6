#pragma once

#include <functional>

#include <QRectF>

class QPainter;
class QWidget;

// The one focus ring every control draws: a `text`-coloured line around the control, apart from it by a gap
// that shows what lies beneath, so it stands out against the page and against accent or danger fills alike.
// It shows only while the focus came from the keyboard; a click moves the focus without it.
class FocusRing
{
public:
    static constexpr qreal width = 2;
    static constexpr qreal gap = 2;
    // How far the ring reaches past the control's box.
    static constexpr qreal margin = width + gap;

    // A control's box and its corner radius, in the control's coordinates.
    struct Outline
    {
        QRectF box;
        qreal radius = 0;
    };

    // Whether `widget` has the focus and the keyboard brought it there (Tab, Shift+Tab, a shortcut, or a key
    // pressed since the last click or the window's return).
    static bool shows(const QWidget& widget);
    // Whether the last input that moves the focus came from the keyboard rather than a pointer.
    static bool keyboardDriven();

    // The ring around a control drawn in `controlRect` with corner `radius`.
    static void paint(QPainter& painter, const QRectF& controlRect, qreal radius);
    // The ring along the inside of `box` (a part of a control), around the part inset by `margin`.
    static void paintWithin(QPainter& painter, const QRectF& box, qreal radius);
    // For a control that fills its box: its ring is drawn outside the box, past the widget's own rect, so the
    // box keeps its place and size with the focus. `outline` is asked whenever the ring is drawn; the overload
    // takes the whole widget with corners of `radius` (at most half its height).
    static void drawOutside(QWidget& control, std::function<Outline()> outline);
    static void drawOutside(QWidget& control, qreal radius);
};
