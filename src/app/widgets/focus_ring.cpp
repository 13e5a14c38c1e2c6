#include "widgets/focus_ring.h"

#include <algorithm>
#include <utility>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "theme.h"

namespace {

bool keyboardFocus = false;
// The focused widget while it, or a box holding it, is being hidden: Qt then moves the focus on as a Tab of its
// own, which says nothing of how the user moves it.
QPointer<QWidget> hiddenFocus;

bool movesFocusByKeys(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        return false;
    default:
        return true;
    }
}

// What a control that fills its box tells the ring drawn outside it; a child of the control, so it goes with it.
class OutsideOutline : public QObject
{
public:
    OutsideOutline(QWidget* control, std::function<FocusRing::Outline()> outline)
        : QObject(control)
        , outline(std::move(outline))
    {
        setObjectName(name());
    }
    static QString name() { return QStringLiteral("focusRingOutline"); }
    std::function<FocusRing::Outline()> outline;
};

OutsideOutline* outlineOf(const QWidget* widget)
{
    // Found by name: the class has no meta-object of its own for findChild to tell it by.
    return widget
        ? dynamic_cast<OutsideOutline*>(widget->findChild<QObject*>(OutsideOutline::name(), Qt::FindDirectChildrenOnly))
        : nullptr;
}

// Paints the ring of the focused control that fills its box. Qt clips a widget's painting to its own rect, so
// this frame lies over the control in its nearest clipping ancestor (a scroll area's viewport, else the
// window), as Qt's QFocusFrame does, and follows the moves of the control and of every widget between them.
class OutsideRingFrame : public QWidget
{
public:
    explicit OutsideRingFrame(QWidget* host)
        : QWidget(host)
    {
        setObjectName(QStringLiteral("focusRingFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // The control whose ring this frame draws, in `host`; none hides it.
    void follow(QWidget* control, QWidget* host, const QList<QWidget*>& between)
    {
        unwatch();
        m_control = control;
        if (control) {
            for (QWidget* watched : between) {
                watched->installEventFilter(this);
                m_watched.append(watched);
            }
            if (parentWidget() != host) {
                setParent(host);
            }
        }
        sync();
    }

    void sync()
    {
        const OutsideOutline* outline = outlineOf(m_control);
        if (!outline || !parentWidget() || !m_control->isVisible() || !FocusRing::shows(*m_control)) {
            hide();
            return;
        }
        const FocusRing::Outline shape = outline->outline();
        const QRectF box = shape.box.translated(m_control->mapTo(parentWidget(), QPointF(0, 0)));
        // One pixel more than the ring's reach takes its antialiased edge.
        const qreal reach = FocusRing::margin + 1;
        const QRect area = box.adjusted(-reach, -reach, reach, reach).toAlignedRect();
        m_box = box.translated(-area.topLeft());
        m_radius = shape.radius;
        setGeometry(area);
        raise();
        show();
        update();
    }

    QWidget* control() const { return m_control; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            sync();
            break;
        case QEvent::ParentChange:
            // Another chain of boxes lies between the control and its host now.
            QMetaObject::invokeMethod(
                this, [this] { followFocus(m_control); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        FocusRing::paint(painter, m_box, m_radius);
    }

public:
    static void followFocus(QWidget* control);

private:
    void unwatch()
    {
        for (const QPointer<QWidget>& watched : std::exchange(m_watched, {})) {
            if (watched) {
                watched->removeEventFilter(this);
            }
        }
    }

    QPointer<QWidget> m_control;
    QList<QPointer<QWidget>> m_watched;
    QRectF m_box;
    qreal m_radius = 0;
};

QPointer<OutsideRingFrame> outsideRing;

void OutsideRingFrame::followFocus(QWidget* control)
{
    if (!outlineOf(control)) {
        if (outsideRing) {
            outsideRing->follow(nullptr, nullptr, {});
        }
        return;
    }
    // The control and the boxes up to its host: their moves move the ring.
    QList<QWidget*> between{control};
    QWidget* host = nullptr;
    QWidget* previous = nullptr;
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget()) {
        if (up->isWindow()) {
            host = up;
            break;
        }
        if (qobject_cast<QAbstractScrollArea*>(up)) {
            host = previous ? previous : up;
            break;
        }
        between.append(up);
        previous = up;
    }
    if (!host) {
        return;
    }
    if (!outsideRing) {
        outsideRing = new OutsideRingFrame(host);
    }
    outsideRing->follow(control, host, between);
}

void syncOutsideRing()
{
    if (outsideRing) {
        outsideRing->sync();
    }
}

void setKeyboardFocus(bool keyboard)
{
    if (keyboard == keyboardFocus) {
        return;
    }
    keyboardFocus = keyboard;
    // The focused control shows or hides its ring at once: a click elsewhere leaves it focused but unmarked.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->update();
    }
    syncOutsideRing();
}

// Watches every event once, ahead of its receiver, for where the focus's last move came from.
class FocusSourceTracker : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            hiddenFocus.clear();
            if (movesFocusByKeys(static_cast<QKeyEvent*>(event))) {
                setKeyboardFocus(true);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            hiddenFocus.clear();
            setKeyboardFocus(false);
            break;
        case QEvent::Hide:
            if (auto* hidden = qobject_cast<QWidget*>(watched); hidden && QApplication::focusWidget()
                && (hidden == QApplication::focusWidget() || hidden->isAncestorOf(QApplication::focusWidget()))) {
                hiddenFocus = QApplication::focusWidget();
            }
            break;
        case QEvent::FocusIn:
            if (!qobject_cast<QWidget*>(watched)) {
                break;
            }
            OutsideRingFrame::followFocus(static_cast<QWidget*>(watched));
            if (const QPointer<QWidget> hidden = std::exchange(hiddenFocus, nullptr); hidden && !hidden->isVisible()) {
                break;
            }
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                setKeyboardFocus(true);
                break;
            case Qt::MouseFocusReason:
            case Qt::ActiveWindowFocusReason:
                // The focus a window hands back when it shows or comes forward is not the keyboard's place.
                setKeyboardFocus(false);
                break;
            default:
                // Focus handed over by the program (a closed menu or dialog, a sheet's first field) keeps the
                // way the user last moved it.
                break;
            }
            break;
        case QEvent::FocusOut:
            if (outsideRing && watched == outsideRing->control()) {
                outsideRing->sync();
            }
            break;
        default:
            break;
        }
        return false;
    }
};

QPointer<FocusSourceTracker> tracker;

void trackFocusSource()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (tracker || !app) {
        return;
    }
    keyboardFocus = false;
    tracker = new FocusSourceTracker(app);
    app->installEventFilter(tracker);
}

} // namespace

// Installed with every application object, so the first Tab is seen before any control paints.
Q_COREAPP_STARTUP_FUNCTION(trackFocusSource)

bool FocusRing::keyboardDriven()
{
    trackFocusSource();
    return keyboardFocus;
}

bool FocusRing::shows(const QWidget& widget)
{
    return widget.hasFocus() && keyboardDriven();
}

void FocusRing::paint(QPainter& painter, const QRectF& controlRect, qreal radius)
{
    const qreal reach = gap + width / 2;
    const QRectF line = controlRect.adjusted(-reach, -reach, reach, reach);
    const qreal corner = std::max<qreal>(0, radius) + reach;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KorvColors::text(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(line, corner, corner);
    painter.restore();
}

void FocusRing::paintWithin(QPainter& painter, const QRectF& box, qreal radius)
{
    paint(painter, box.adjusted(margin, margin, -margin, -margin), std::max<qreal>(0, radius - margin));
}

void FocusRing::drawOutside(QWidget& control, std::function<Outline()> outline)
{
    trackFocusSource();
    new OutsideOutline(&control, std::move(outline));
}

void FocusRing::drawOutside(QWidget& control, qreal radius)
{
    // The outline goes with the control: it is the control's child.
    const QWidget* widget = &control;
    drawOutside(control, [widget, radius] {
        const QRectF box(widget->rect());
        return Outline{box, std::min(radius, std::min(box.width(), box.height()) / 2)};
    });
}
