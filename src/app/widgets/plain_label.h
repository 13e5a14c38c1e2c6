#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A word-wrapped label for texts that may come from panels and links: shown as typed, never read as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
