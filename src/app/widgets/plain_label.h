#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A word-wrapped label for texts that may come from panels and links: shown as typed, never read as markup.
// Its text takes `colour` (a palette getter) again at every palette change, so a brightness switch reaches it.
QLabel* plainLabel(const QString& text, const QFont& font, QColor (*colour)(), QWidget* parent);

// Sets the text colour of `label` from `colour` now and at every palette change.
void followTextColour(QLabel* label, QColor (*colour)());

// A tooltip text shown as typed: tooltips read anything that looks like markup as rich text. Long texts are
// cut, so a 10,000-character name lays out as fast as a short one.
QString plainToolTip(const QString& text);
