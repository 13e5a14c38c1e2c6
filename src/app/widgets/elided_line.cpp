#include "widgets/elided_line.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

namespace {

QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

ElidedLine::ElidedLine(const QString& text)
{
    setText(text);
}

void ElidedLine::setText(const QString& text)
{
    m_source = text;
    m_line = oneLine(text);
    m_width = -1;
}

const QString& ElidedLine::fitted(const QFont& font, qreal width) const
{
    if (width != m_width || font != m_font) {
        m_font = font;
        m_width = width;
        const qreal budget = std::max<qreal>(0, width);
        // No visible character is narrower than a pixel: a longer text is cut before measuring, so a
        // 10,000-character name costs no more than a short one.
        const qsizetype keep = static_cast<qsizetype>(budget) + 2;
        const QString measured = m_line.size() > keep ? m_line.left(keep) + QChar(0x2026) : m_line;
        m_fitted = QFontMetricsF(font).elidedText(measured, Qt::ElideRight, budget);
    }
    return m_fitted;
}

ElidedLines::ElidedLines(const QString& text)
{
    setText(text);
}

void ElidedLines::setText(const QString& text)
{
    m_source = text;
    m_width = -1;
}

const QStringList& ElidedLines::fitted(const QFont& font, qreal width, int maxLines) const
{
    if (width == m_width && font == m_font && maxLines == m_maxLines) {
        return m_lines;
    }
    m_font = font;
    m_width = width;
    m_maxLines = maxLines;
    m_lines.clear();
    const qreal budget = std::max<qreal>(1, width);
    if (maxLines <= 0 || m_source.isEmpty()) {
        return m_lines;
    }
    // No line holds more characters than pixels: what lies past all lines is never laid out.
    const qsizetype keep = static_cast<qsizetype>(budget + 2) * maxLines;
    QString text = m_source.size() > keep ? m_source.left(keep) + QChar(0x2026) : m_source;
    for (QChar& c : text) {
        if (c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char('\n');
        } else if (c.category() == QChar::Other_Control && c != QLatin1Char('\n')) {
            c = QLatin1Char(' ');
        }
    }
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        // The paragraph's lines as (start, length); an empty paragraph is one empty line.
        QList<std::pair<qsizetype, qsizetype>> spans;
        if (paragraph.isEmpty()) {
            spans.append({0, 0});
        } else {
            QTextLayout layout(paragraph, font);
            // A long word (a token, a path) breaks anywhere rather than run past the width.
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(budget);
                spans.append({line.textStart(), line.textLength()});
                if (m_lines.size() + spans.size() >= maxLines) {
                    break;
                }
            }
            layout.endLayout();
        }
        for (const auto& [start, length] : spans) {
            const bool last = m_lines.size() == maxLines - 1;
            const bool more = start + length < paragraph.size() || p + 1 < paragraphs.size();
            if (last && more) {
                const QString cut = metrics.elidedText(paragraph.mid(start) + QChar(0x2026), Qt::ElideRight, budget);
                m_lines.append(cut.endsWith(QChar(0x2026)) ? cut : cut + QChar(0x2026));
                return m_lines;
            }
            m_lines.append(paragraph.mid(start, length).trimmed());
            if (m_lines.size() == maxLines) {
                return m_lines;
            }
        }
    }
    return m_lines;
}
