#pragma once

#include <QFont>
#include <QString>

// One line of outside text as painted: line breaks become spaces (a name never spills onto a second line) and
// the text is elided once per font and width, not on every paint.
class ElidedLine
{
public:
    explicit ElidedLine(const QString& text = {});

    void setText(const QString& text);
    const QString& source() const { return m_source; }

    // The text that fits `width` in `font`, with an ellipsis when cut.
    const QString& fitted(const QFont& font, qreal width) const;

private:
    QString m_source;
    QString m_line;
    mutable QString m_fitted;
    mutable QFont m_font;
    mutable qreal m_width = -1;
};
