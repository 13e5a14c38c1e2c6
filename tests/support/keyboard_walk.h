#pragma once

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

// A keyboard user's walk over a page: the stops Tab reaches in order, and what Space or Enter does on one.
namespace korvtest {

// The name a stop is known by in a walk: its object name, else its class.
QString stopName(const QWidget* stop);

// The stops Tab reaches from the window's focus (the first stop when nothing has it), that stop first, until the
// walk comes back to it or `limit` presses went by. A control with stops of its own (a segmented picker) shows
// once per stop. The names of stops that did not show when reached go into `unseen`.
QList<QPointer<QWidget>> tabStops(QWidget& window, QStringList* unseen = nullptr, int limit = 300);
QStringList stopNames(const QList<QPointer<QWidget>>& stops);

// The names of the stops that look the same focused by the keyboard as after a click: no ring shows on them.
// Each stop is focused in turn; the picture of the window around it is compared both ways.
QStringList ringless(QWidget& window, const QList<QPointer<QWidget>>& stops);
// Where the window's picture around `stop` differs between its focus by the keyboard and after a click: the
// ring, in the window's coordinates (empty when none shows). The stop keeps the focus after.
QRect ringArea(QWidget& window, QWidget& stop);

// The name of the stop in `window` that has the focus with its ring showing, as a keyboard user sees where
// they are; "(none)" when nothing there shows one.
QString ringedStop(QWidget& window);

// What pressing a key on a stop did.
enum class Outcome {
    nothing,
    // A switch asked to flip, and the page set its new value.
    flipped,
    // A dialog, sheet or prompt opened.
    overlay,
    // A page was pushed over the page.
    pushed,
    // The page on top went back (Back, Escape).
    popped,
    // The dialog, sheet or prompt on top closed (Save, Cancel, Escape).
    closed,
    // A toast showed.
    toast,
    // A pop-up menu opened.
    menu,
};
// Its name in a failed comparison.
char* toString(Outcome outcome);

// Gives `stop` the focus by keyboard, presses `key` on it and waits up to `timeoutMs` for an outcome.
Outcome pressOn(QWidget& window, QWidget& stop, int key, int timeoutMs = 3000);

} // namespace korvtest

Q_DECLARE_METATYPE(korvtest::Outcome)
