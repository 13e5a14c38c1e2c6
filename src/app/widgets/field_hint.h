#pragma once

class QLineEdit;
class QPainter;
class QPlainTextEdit;

// The theme's hint on a text field, whatever font its text takes: ui 13.5 in `muted` (Qt draws a placeholder
// in the field's own font). The field keeps its placeholder text; only the drawing changes.
namespace FieldHint {
void attach(QLineEdit* field);
// For a field that paints itself: the hint over what it painted, while it is empty.
void paint(QLineEdit& field, QPainter& painter);
void attach(QPlainTextEdit* field);
} // namespace FieldHint
