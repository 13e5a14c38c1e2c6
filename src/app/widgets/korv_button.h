#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include "widgets/common.h"

class KorvSpinner;
class QKeyEvent;

// The push button of every screen: a label, after an optional glyph, bare, outlined or filled, in the accent or
// the danger tone. A tap (through `TapTracker`), Space, Return or Enter clicks it; it shows the one focus ring
// for keyboard focus.
class KorvButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look { text, outlined, filled };
    using Colour = std::function<QColor()>;

    struct Options
    {
        QString text{};
        Look look = Look::text;
        // Filled: the danger fill; otherwise the label in the danger colour.
        bool danger = false;
        // Behind a bare label: a wash of its colour, 12 % (20 % pressed).
        bool tinted = false;
        qreal height = 40;
        // Beside the label on each side; the width follows the label unless `wide`.
        qreal padding = 18;
        qreal radius = 12;
        // The box's distance from the widget's edge.
        qreal inset = 0.5;
        qreal fontSize = 13.5;
        int weight = 600;
        // The label's colour; unset, the look's own (muted bare, text outlined, onAccent or white filled).
        Colour ink = nullptr;
        // The fill of a filled (pressed: darker) or outlined (pressed: `elev`) box in place of the look's own.
        Colour fill = nullptr;
        // A glyph before the label (or alone), in `iconInk` (the label's colour when unset), `iconGap` before it.
        char32_t icon = 0;
        qreal iconSize = 17;
        qreal iconGap = 8;
        Colour iconInk = nullptr;
        // Across its row at a fixed height, its content centred; otherwise the content starts at `padding`.
        bool wide = false;
        // The spinner's size while busy; 0 for none.
        qreal spinner = 0;
    };

    explicit KorvButton(Options options, QWidget* parent = nullptr);

    void setFill(Colour fill);
    void setIcon(char32_t icon, Colour iconInk);
    // Busy: disabled, the spinner in place of the label.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor ink() const;
    QColor fillColour() const;

    Options m_options;
    TapTracker m_tap;
    KorvSpinner* m_spinner = nullptr;
    bool m_busy = false;
};
