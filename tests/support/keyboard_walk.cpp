#include "keyboard_walk.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSet>
#include <QTest>
#include <QtMath>

#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"

namespace korvtest {

namespace {

QWidget* focusIn(QWidget& window)
{
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == &window || window.isAncestorOf(focus)) ? focus : nullptr;
}

int openOverlays(QWidget& window)
{
    int open = 0;
    for (const ModalOverlay* overlay : window.findChildren<ModalOverlay*>()) {
        open += overlay->isFinished() ? 0 : 1;
    }
    return open;
}

int pushedPages(QWidget& window)
{
    int depth = 0;
    for (const PageStack* stack : window.findChildren<PageStack*>()) {
        depth += stack->depth();
    }
    return depth;
}

QList<QWidget*> toasts(QWidget& window)
{
    return window.findChildren<QWidget*>(QStringLiteral("korvToast"));
}

bool menuShown()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu*>(top) && top->isVisible()) {
            return true;
        }
    }
    return false;
}

// Shown and not cut away whole by the boxes it sits in.
bool onScreen(const QWidget& widget)
{
    if (!widget.isVisible()) {
        return false;
    }
    QRect shown = widget.rect();
    const QWidget* at = &widget;
    while (!at->isWindow()) {
        shown = shown.translated(at->pos()).intersected(at->parentWidget()->rect());
        at = at->parentWidget();
    }
    return !shown.isEmpty();
}

} // namespace

QString stopName(const QWidget* stop)
{
    if (!stop) {
        return QStringLiteral("(none)");
    }
    return stop->objectName().isEmpty() ? QString::fromLatin1(stop->metaObject()->className()) : stop->objectName();
}

QList<QPointer<QWidget>> tabStops(QWidget& window, QStringList* unseen, int limit)
{
    QList<QPointer<QWidget>> stops;
    if (!window.isActiveWindow()) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("tabStops: the window never became active");
            return stops;
        }
    }
    // From where the focus is (the first stop when nothing has it) round to that stop again.
    if (QWidget* focused = focusIn(window)) {
        stops.append(focused);
    }
    for (int i = 0; i < limit; ++i) {
        // What the loop holds runs first, as before a user's key: a control just shown is laid out by then.
        QApplication::processEvents();
        QWidget* from = focusIn(window);
        QTest::keyClick(from ? from : &window, Qt::Key_Tab);
        QWidget* reached = focusIn(window);
        if (!reached || (!stops.isEmpty() && reached == stops.first())) {
            break;
        }
        // Shown when reached: a stop in a scrolled page is scrolled into view by its focus.
        if (!onScreen(*reached) && unseen) {
            unseen->append(stopName(reached));
        }
        stops.append(reached);
    }
    return stops;
}

QStringList stopNames(const QList<QPointer<QWidget>>& stops)
{
    QStringList names;
    for (const QPointer<QWidget>& stop : stops) {
        names.append(stopName(stop));
    }
    return names;
}

QStringList ringless(QWidget& window, const QList<QPointer<QWidget>>& stops)
{
    QStringList names;
    const QSet<QWidget*> distinct(stops.cbegin(), stops.cend());
    for (QWidget* stop : distinct) {
        if (stop && ringArea(window, *stop).isEmpty()) {
            names.append(stopName(stop));
        }
    }
    names.sort();
    return names;
}

QRect ringArea(QWidget& window, QWidget& stop)
{
    stop.setFocus(Qt::TabFocusReason);
    // Into view, as Tab would have scrolled it.
    for (QWidget* up = stop.parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(&stop);
        }
    }
    QApplication::processEvents();
    const QRect around =
        QRect(stop.mapTo(&window, QPoint(0, 0)), stop.size()).adjusted(-6, -6, 6, 6).intersected(window.rect());
    const QImage keyboard = window.grab(around).toImage();
    // A press on the window itself moves no focus, but it is a pointer's: the ring goes.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, QPointF(0, 0), window.mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &click);
    }
    QApplication::processEvents();
    const QImage pointer = window.grab(around).toImage();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
    QApplication::sendEvent(&window, &key);
    if (!stop.hasFocus() || keyboard.size() != pointer.size()) {
        return {};
    }
    const qreal ratio = keyboard.devicePixelRatio();
    QRect differs;
    for (int y = 0; y < keyboard.height(); ++y) {
        for (int x = 0; x < keyboard.width(); ++x) {
            if (keyboard.pixel(x, y) != pointer.pixel(x, y)) {
                differs |= QRect(qFloor(x / ratio), qFloor(y / ratio), 1, 1);
            }
        }
    }
    return differs.translated(around.topLeft());
}

QString ringedStop(QWidget& window)
{
    // The window's own focus: an offscreen window may have lost its activation, and activating it again would
    // count as the window's return rather than the keyboard's.
    QWidget* focused = window.focusWidget();
    return stopName(focused && onScreen(*focused) && FocusRing::keyboardDriven() ? focused : nullptr);
}

char* toString(Outcome outcome)
{
    static const char* const names[] = {"nothing", "flipped", "overlay", "pushed", "popped", "closed", "toast", "menu"};
    return qstrdup(names[static_cast<int>(outcome)]);
}

Outcome pressOn(QWidget& window, QWidget& stop, int key, int timeoutMs)
{
    stop.setFocus(Qt::TabFocusReason);
    auto* toggle = qobject_cast<KorvSwitch*>(&stop);
    const bool before = toggle && toggle->value();
    const int overlays = openOverlays(window);
    const int pages = pushedPages(window);
    const QList<QWidget*> shownToasts = toasts(window);
    QTest::keyClick(&stop, static_cast<Qt::Key>(key));
    Outcome outcome = Outcome::nothing;
    const QPointer<KorvSwitch> watched(toggle);
    // Nothing within the time is an outcome too.
    const bool happened = QTest::qWaitFor(
        [&] {
            if (watched && watched->value() != before) {
                outcome = Outcome::flipped;
            } else if (openOverlays(window) > overlays) {
                outcome = Outcome::overlay;
            } else if (pushedPages(window) > pages) {
                outcome = Outcome::pushed;
            } else if (pushedPages(window) < pages) {
                outcome = Outcome::popped;
            } else if (openOverlays(window) < overlays) {
                outcome = Outcome::closed;
            } else if (std::ranges::any_of(toasts(window),
                                           [&](QWidget* shown) { return !shownToasts.contains(shown); })) {
                outcome = Outcome::toast;
            } else if (menuShown()) {
                outcome = Outcome::menu;
            }
            return outcome != Outcome::nothing;
        },
        timeoutMs);
    Q_UNUSED(happened);
    return outcome;
}

} // namespace korvtest
