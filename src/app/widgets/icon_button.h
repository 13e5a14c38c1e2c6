#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>

// A square button showing one glyph, with a tooltip. Tab reaches it; Space, Enter and Return press it. Its
// colours are read when it paints, so a change of brightness needs no rebuild.
class KorvIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    struct Options
    {
        char32_t icon = 0;
        QString tooltip{};
        qreal size = 34; // the square's side
        qreal glyph = 18;
        // The glyph's colour while enabled; `text2` when empty.
        std::function<QColor()> colour{};
        bool boxed = true; // a soft fill behind the glyph
    };
    explicit KorvIconButton(Options options, QWidget* parent = nullptr);

    void setGlyph(char32_t icon);
    char32_t glyph() const { return m_options.icon; }
    void setColour(std::function<QColor()> colour);
    QColor glyphColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Options m_options;
    bool m_hovered = false;
};
