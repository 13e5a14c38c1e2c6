#include "widgets/elided_line.h"

#include <QFontMetricsF>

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
