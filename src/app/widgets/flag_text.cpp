#include "widgets/flag_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include "widgets/common.h"

namespace {

constexpr char32_t regionalA = 0x1F1E6;
constexpr char32_t regionalZ = 0x1F1FF;

bool isRegional(char32_t c)
{
    return c >= regionalA && c <= regionalZ;
}

// The regional letter starting at `at` (a surrogate pair), or 0.
char32_t regionalAt(const QString& text, qsizetype at)
{
    if (at + 1 >= text.size() || !text[at].isHighSurrogate() || !text[at + 1].isLowSurrogate()) {
        return 0;
    }
    const char32_t c = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return isRegional(c) ? c : 0;
}

} // namespace

bool hasFlagEmoji(const QString& text)
{
    for (qsizetype i = 0; i + 3 < text.size(); ++i) {
        if (regionalAt(text, i) && regionalAt(text, i + 2)) {
            return true;
        }
    }
    return false;
}

void drawTextWithFlags(QPainter& painter, QPointF baseline, const QString& text)
{
    if (!hasFlagEmoji(text)) {
        painter.drawText(baseline, text);
        return;
    }
    const QFontMetricsF metrics(painter.font());
    qreal x = baseline.x();
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            const QString run = text.mid(runStart, end - runStart);
            painter.drawText(QPointF(x, baseline.y()), run);
            x += metrics.horizontalAdvance(run);
        }
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t first = regionalAt(text, i);
        const char32_t second = first ? regionalAt(text, i + 2) : 0;
        if (!second) {
            ++i;
            continue;
        }
        flushRun(i);
        const QString pair = text.mid(i, 4);
        const QString code =
            QString(QChar(char16_t(u'A' + (first - regionalA)))) + QChar(char16_t(u'A' + (second - regionalA)));
        const qreal room = metrics.horizontalAdvance(pair);
        // A 4:3 flag as tall as the capitals and a little more, centred on them.
        const qreal height = std::min(metrics.capHeight() * 1.15, room * 0.75);
        const qreal width = height * 4 / 3;
        const QRectF flag(x + (room - width) / 2, baseline.y() - metrics.capHeight() / 2 - height / 2, width, height);
        if (CountryFlagBox::hasFlag(code)) {
            CountryFlagBox::paint(painter, flag, {.code = code, .width = width, .height = height, .radius = 2});
        } else {
            // No picture for the code: its letters, as Windows shows such a pair.
            painter.drawText(QPointF(x, baseline.y()), code);
        }
        x += room;
        i += 4;
        runStart = i;
    }
    flushRun(text.size());
}

void drawTextWithFlags(QPainter& painter, const QRectF& box, int alignment, const QString& text)
{
    if (!hasFlagEmoji(text)) {
        painter.drawText(box, alignment, text);
        return;
    }
    const QFontMetricsF metrics(painter.font());
    const qreal width = metrics.horizontalAdvance(text);
    qreal x = box.left();
    if (alignment & Qt::AlignRight) {
        x = box.right() - width;
    } else if (alignment & Qt::AlignHCenter) {
        x = box.center().x() - width / 2;
    }
    qreal y = box.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    if (alignment & Qt::AlignTop) {
        y = box.top() + metrics.ascent();
    } else if (alignment & Qt::AlignBottom) {
        y = box.bottom() - metrics.descent();
    }
    drawTextWithFlags(painter, QPointF(x, y), text);
}
