#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

struct TextPromptOptions
{
    QString hint{};
    std::optional<QString> helper{};
    bool numeric = false;
};

// Asks for one line of text in a dialog over `context`'s window. Completes once: with the text as typed on
// "Save" or Enter, with nothing on "Cancel", Escape, a click beside the box, or when the context or its window
// goes away first.
QCoro::Task<std::optional<QString>> promptForText(QWidget* context, QString initial, QString title,
                                                  TextPromptOptions options = {});
