#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

// A box over the whole window on a scrim: a centred dialog or a sheet along the bottom edge. Keys and clicks
// meant for the views beneath stop while it is open, Tab stays inside the box, and Escape or a click on the
// scrim dismisses it when allowed. It ends once, and also when its context or window goes away; the focus
// then goes back to the control that had it, while that is still shown.
class ModalOverlay : public QWidget
{
    Q_OBJECT
public:
    enum class Placement { centred, bottomSheet };

    struct Options
    {
        Placement placement = Placement::centred;
        int maxWidth = 400;
        // The box's height limit; the window's height less the margins in any case.
        int maxHeight = QWIDGETSIZE_MAX;
        int margin = 16;
        qreal radius = 16;
        // Escape and a click on the scrim end it.
        bool dismissible = true;
    };

    // Opens over `context`'s window with `content` in the box (the overlay takes it). Nothing opens, and
    // `content` is deleted, when there is no window. The first focusable control inside takes the focus.
    static QPointer<ModalOverlay> open(QWidget* context, QWidget* content, Options options);
    static QPointer<ModalOverlay> open(QWidget* context, QWidget* content) { return open(context, content, {}); }

    // Completes when `overlay` has ended (at once when it already has). The completion lives in the awaiting
    // coroutine, so a deleted overlay can never drop the resumption.
    static QCoro::Task<> closed(QPointer<ModalOverlay> overlay);

    // The overlay around `widget`, if it sits in one.
    static ModalOverlay* of(const QWidget* widget);

    // Ends it once; later calls do nothing.
    void dismiss();
    bool isFinished() const { return m_finished; }
    QWidget* content() const { return m_content; }
    // The box in the overlay's coordinates.
    QRect boxRect() const;

    ~ModalOverlay() override;

signals:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ModalOverlay(QWidget* window, QWidget* content, Options options);
    void place();
    void focusInside();

    Options m_options;
    QWidget* m_box;
    QWidget* m_content;
    QPointer<QWidget> m_lastFocus;
    QPointer<QWidget> m_returnFocus;
    bool m_finished = false;
};
