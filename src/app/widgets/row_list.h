#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "widgets/common.h"
#include "widgets/focus_ring.h"

class InkRipple;

// A long list of rows of one height as one tall view: no widget per row. It paints only the rows inside the
// exposed rectangle, so a list of thousands scrolls at the cost of the rows shown. A press ripples its row;
// rows may carry trailing buttons, hit by their rectangles. The current row follows Up and Down, Enter or
// Space taps it, Delete asks to remove it; Right and Left (or Tab and Shift+Tab before they leave the list) move
// through the current row's buttons, and Enter or Space then presses the one reached. The focus ring shows only
// where the keyboard is, not after a click.
class KorvRowList : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        int rowHeight = 56;
        // Paints row `index` in `rect` (the list's coordinates); the divider stays inside `clip`.
        std::function<void(QPainter&, int index, const QRectF& rect, const QPainterPath& clip)> paintRow{};
        // The trailing buttons of row `index` placed in `rect`, in the list's coordinates.
        std::function<QList<QRectF>(int index, const QRectF& rect)> buttons{};
        // A tap on the row, or Enter on the current row; none: rows take no tap.
        std::function<void(int index)> onTap{};
        // A tap on trailing button `button` of row `index`.
        std::function<void(int index, int button)> onButton{};
        // Delete on the current row; none: Delete does nothing.
        std::function<void(int index)> onDelete{};
        // The tooltip of a button (`button` -1 for the row itself); empty for none.
        std::function<QString(int index, int button)> toolTip{};
        // Empty room around the rows, so the focus ring of a button at the list's edge shows whole.
        int ringRoom = 0;
    };
    explicit KorvRowList(Options options, QWidget* parent = nullptr);
    ~KorvRowList() override;

    // The number of rows; the list takes their height and repaints the rows shown.
    void setCount(int count);
    int count() const { return m_count; }
    void updateRow(int index);

    QRect rowRect(int index) const;
    // The row under `at`, or -1.
    int rowAt(QPoint at) const;
    int currentRow() const { return m_current; }
    void setCurrentRow(int index);
    // The trailing button of the current row the keys are on, or -1 for the row itself.
    int currentButton() const { return m_button; }
    // Whether the focus ring shows now: the list has the focus and the keyboard brought it or moved in it.
    bool showsFocus() const { return FocusRing::shows(*this); }
    int rowHeight() const { return m_options.rowHeight; }

    // The rounded box the list sits in, in the list's coordinates: ripples and dividers stay inside it.
    void setClipShape(std::function<QPainterPath()> shape);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // The current row (or its button) as the place of the focus: a scroll area brings it into view, not the
    // middle of a list taller than the view.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Hit
    {
        int row = -1;
        int button = -1;
    };
    Hit hitAt(QPointF at) const;
    QPainterPath clip() const;
    // The buttons of `row` that keys can press; none without a button action.
    int buttonCount(int row) const;
    // Where Tab enters a row: its first button when the row itself takes no tap, else the row.
    int entryButton(int row) const;
    void setCurrentButton(int button);
    void revealCurrent();
    void cancelPress();

    Options m_options;
    int m_count = 0;
    int m_current = -1;
    int m_button = -1;
    Hit m_pressed;
    std::unique_ptr<InkRipple> m_ripple;
    QRectF m_rippleRow;
    std::function<QPainterPath()> m_clipShape;
};
