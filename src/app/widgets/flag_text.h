#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// No Windows font draws a flag emoji (a pair of regional-indicator letters) as a flag: these draw text as
// QPainter::drawText does, in the painter's font and pen, with each such pair as the bundled flag picture in
// the room the font gives the pair, so measuring and eliding the text stay the font's.

// Whether `text` holds a flag emoji.
bool hasFlagEmoji(const QString& text);

// One line from its baseline's left end.
void drawTextWithFlags(QPainter& painter, QPointF baseline, const QString& text);

// One line in `box`, as drawText(box, alignment, text) places it (horizontal and vertical alignment).
void drawTextWithFlags(QPainter& painter, const QRectF& box, int alignment, const QString& text);
