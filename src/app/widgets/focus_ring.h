#pragma once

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

    // Whether `widget` has the focus and the keyboard brought it there (Tab, Shift+Tab, a shortcut, or a key
    // pressed since the last click or the window's return).
    static bool shows(const QWidget& widget);
    // Whether the last input that moves the focus came from the keyboard rather than a pointer.
    static bool keyboardDriven();

    // The ring around a control drawn in `controlRect` with corner `radius`.
    static void paint(QPainter& painter, const QRectF& controlRect, qreal radius);
    // The ring along the inside of `box` (a part of a control, or a control that keeps its size), around the
    // box `controlRect` gives.
    static void paintWithin(QPainter& painter, const QRectF& box, qreal radius);
    // The box a control fills inside `box` (its whole widget, usually) while the ring shows, so the ring stays
    // inside the widget; `box` itself otherwise.
    static QRectF controlRect(const QWidget& widget, const QRectF& box);
    static QRectF controlRect(bool ringShown, const QRectF& box);
    // The corner radius of the box `controlRect` gives for a box of `radius`.
    static qreal controlRadius(bool ringShown, qreal radius);
};
