#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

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

// Outside text in at most `maxLines` lines of a width, the last cut with an ellipsis. Laid out once per font,
// width and line limit; a 10,000-character text costs no more than the lines it fills.
class ElidedLines
{
public:
    explicit ElidedLines(const QString& text = {});

    void setText(const QString& text);
    const QString& source() const { return m_source; }

    const QStringList& fitted(const QFont& font, qreal width, int maxLines) const;

private:
    QString m_source;
    mutable QStringList m_lines;
    mutable QFont m_font;
    mutable qreal m_width = -1;
    mutable int m_maxLines = -1;
};
