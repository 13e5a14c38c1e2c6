#pragma once

#include <QScrollArea>

class QAbstractScrollArea;
class QScrollBar;

// The one scroll bar of the program: thin, without arrows, a rounded handle in the theme's tint that darkens under
// the pointer. It follows a brightness change by itself.
void themeScrollBar(QScrollBar* bar);
// Both bars of a scrolling view.
void themeScrollBars(QAbstractScrollArea* area);

// A scroll view that asks for its body's whole height, so a box around it (a sheet, a dialog) is as tall as the
// body and scrolls only when the window is shorter. The bar shows only while the body is taller than the view.
class FittedScroll : public QScrollArea
{
public:
    // `width` is the width the view asks for.
    FittedScroll(QWidget* body, int width, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {m_width, heightForWidth(m_width)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitBar();

    QWidget* m_body;
    int m_width;
};
