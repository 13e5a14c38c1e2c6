#pragma once

#include <functional>

#include <QString>

class AppState;
class QWidget;

// The sentence shown when the elevated start did not happen.
inline constexpr const char* notRestartedText =
    "Not restarted. Right-click Korvandish and choose \"Run as administrator\".";

// What the page says when the elevated start did not happen; pages word it their own way.
struct DeclinedRestartNotice
{
    QString text = QString::fromUtf8(notRestartedText);
    bool error = false;
};

// Restarts the program with administrator rights, from a tap on `page`: the state shuts down (a failure is
// printed as "restart: shutdown failed: " and the sentence, and the restart goes on), then Windows is asked to
// start an elevated copy. Accepted: `endProcess(0)`. Declined or failed: the program runs on with the tunnel
// down, and `page`, while still shown, says how to restart by hand. A tap while a restart runs does nothing.
void restartElevated(QWidget* page, AppState& state, std::function<void(int)> endProcess,
                     DeclinedRestartNotice declined = {});

// A restart is under way (one for the whole process).
bool elevatedRestartRunning();
