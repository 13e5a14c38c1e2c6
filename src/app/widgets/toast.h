#pragma once

#include <QClipboard>
#include <QString>

class QWidget;

// What a toast's glyph says: done (a tick), a notice that asks something of the user, or a failure.
enum class ToastTone { done, notice, error };

// Shows `message` at the bottom of `context`'s window for 3 s, in place of the toast showing there.
void showKorvToast(QWidget* context, const QString& message, bool error = false);
void showKorvToast(QWidget* context, const QString& message, ToastTone tone);

// The quieter toast of a step that did not happen (a declined restart, a failed install): a `surface` box
// with its text in ui 12.5, a failure glyph only with `error`.
void showPlainToast(QWidget* context, const QString& message, bool error = false);

// Puts `text` on the clipboard and shows `message` for 2 s. A write that did not take (another program
// holds the clipboard, or the mode is not supported) shows an error toast instead.
void copyToClipboard(QWidget* context, const QString& text, const QString& message,
                     QClipboard::Mode mode = QClipboard::Clipboard);
