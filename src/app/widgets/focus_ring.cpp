#include "widgets/focus_ring.h"

#include <algorithm>
#include <utility>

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
    paint(painter, controlRect(true, box), controlRadius(true, radius));
}

QRectF FocusRing::controlRect(const QWidget& widget, const QRectF& box)
{
    return controlRect(shows(widget), box);
}

QRectF FocusRing::controlRect(bool ringShown, const QRectF& box)
{
    return ringShown ? box.adjusted(margin, margin, -margin, -margin) : box;
}

qreal FocusRing::controlRadius(bool ringShown, qreal radius)
{
    return ringShown ? std::max<qreal>(0, radius - margin) : radius;
}
