#pragma once

#include <QClipboard>
#include <QString>

class QWidget;

// Shows `message` at the bottom of `context`'s window for 3 s, in place of the toast showing there.
void showKorvToast(QWidget* context, const QString& message, bool error = false);

// Puts `text` on the clipboard and shows `message` for 2 s. A write that did not take (another program
// holds the clipboard, or the mode is not supported) shows an error toast instead.
void copyToClipboard(QWidget* context, const QString& text, const QString& message,
                     QClipboard::Mode mode = QClipboard::Clipboard);
