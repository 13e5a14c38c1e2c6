#pragma once

#include <QLineEdit>

#include "theme.h"

class QAbstractButton;

// A text field in the theme's input look: filled, rounded and padded, outlined in the accent while focused.
// It follows the palette: a brightness change re-reads the look.
class PromptField : public QLineEdit
{
    Q_OBJECT
public:
    explicit PromptField(const QString& text, QWidget* parent = nullptr);

    // A glyph before the text (0 for none).
    void setLeadingGlyph(char32_t glyph);
    // A cross at the right end, shown while the field holds text, that empties it; so does Escape.
    void setClearable(bool clearable);
    QAbstractButton* clearButton() const { return m_clear; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();
    void applyMargins();
    void placeClear();

    KorvThemeData::Input m_look;
    char32_t m_glyph = 0;
    QAbstractButton* m_clear = nullptr;
    bool m_applying = false;
};
