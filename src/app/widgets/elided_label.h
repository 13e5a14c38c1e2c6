#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include "widgets/elided_line.h"

// Outside text painted in at most `maxLines` lines, never read as markup; its height follows its width.
// `lineHeight` is a factor of the font's line spacing (0 keeps the font's own).
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& colour, int maxLines, qreal lineHeight = 0,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColour(const QColor& colour);
    void setMaxLines(int maxLines);
    void setAlignment(Qt::Alignment alignment);
    QString text() const { return m_text.source(); }
    // The lines as shown at the present width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qreal lineStep() const;

    ElidedLines m_text;
    QFont m_font;
    QColor m_colour;
    int m_maxLines;
    qreal m_lineHeight;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
