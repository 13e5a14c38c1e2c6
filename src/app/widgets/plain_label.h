#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A word-wrapped label for texts that may come from panels and links: shown as typed, never read as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

// A tooltip text shown as typed: tooltips read anything that looks like markup as rich text. Long texts are
// cut, so a 10,000-character name lays out as fast as a short one.
QString plainToolTip(const QString& text);
