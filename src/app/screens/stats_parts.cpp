/*
 * Holds the painted parts of a statistics screen: live rates, a throughput band with its legend, a
 * grid of facts, a strip of source tabs and a log view. The setters of the painted parts compare
 * new data with what is kept and return early when nothing changed, so they can be called on every
 * refresh. Painting and hit testing share the same geometry helpers, tileRect and tabRect. The tab
 * strip reports a choice through its callback and leaves its own selection alone until setTabs
 * brings the new id. The log view instead edits its document by the difference between two stamps
 * of the engine's log.
 */
#include "screens/stats_parts.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/motion.h"
#include "widgets/plain_label.h"
#include "widgets/thin_scroll.h"

namespace {

constexpr int tileHeight = 60;
constexpr int tileGap = 10;
constexpr int gridCaption = 26;
constexpr qreal tabGap = 8;
// The upload line in dashes of 3 stroke widths with gaps of 2.5.
const QList<qreal> uploadDashes{3, 2.5};
constexpr qreal tabMaxWidth = 240;
constexpr qreal tabPad = 14;
constexpr int fadeMs = 200;

QFont tileValueFont(bool mono)
{
    return mono ? KorvText::mono(13).font : KorvText::ui(13.5, {.weight = 600}).font;
}

QFont tabLabelFont(bool selected)
{
    return KorvText::ui(12.5, {.weight = selected ? 600 : 500}).font;
}

char32_t tabGlyph(SourceKind kind)
{
    // Without a default case the compiler can warn about a new kind that has no glyph. Manual, and
    // a value outside the enum, get the paste glyph.
    switch (kind) {
    case SourceKind::account:
        return KorvIcons::accountCircle;
    case SourceKind::subscription:
        return KorvIcons::cloudSync;
    case SourceKind::manual:
        break;
    }
    return KorvIcons::contentPaste;
}

} // namespace

// Looks the colour up on each call, so callers should ask again while painting rather than keep
// the result across a theme change.
QColor toneColour(SourceTexts::Tone tone)
{
    switch (tone) {
    case SourceTexts::Tone::accent:
        return KorvColors::accent();
    case SourceTexts::Tone::secondary:
        return KorvColors::text2();
    case SourceTexts::Tone::muted:
        return KorvColors::muted();
    case SourceTexts::Tone::danger:
        return KorvColors::danger();
    case SourceTexts::Tone::normal:
        break;
    }
    return KorvColors::text();
}

RatePair::RatePair(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(58);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RatePair::setRates(const QString& down, const QString& downUnit, const QString& up, const QString& upUnit)
{
    if (down == m_down && downUnit == m_downUnit && up == m_up && upUnit == m_upUnit) {
        return;
    }
    m_down = down;
    m_downUnit = downUnit;
    m_up = up;
    m_upUnit = upUnit;
    update();
}

QString RatePair::text() const
{
    return m_down + u' ' + m_downUnit + QStringLiteral(" / ") + m_up + u' ' + m_upUnit;
}

void RatePair::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont label = KorvText::label({.size = 10.5}).font;
    const QFont number = KorvText::display(30, 700).font;
    const QFont unit = KorvText::ui(12.5, {.weight = 600}).font;
    const qreal half = width() / 2.0;
    const auto metric = [&](qreal x, const QString& caption, const QString& value, const QString& suffix) {
        painter.setFont(label);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(x, 0, half, 16), Qt::AlignLeft | Qt::AlignVCenter, caption);
        const QFontMetricsF big(number);
        // The caption takes the top 16 pixels. The number's baseline is its own ascent below 18,
        // and the unit reuses that baseline, so the large and the small text stand on one line.
        const qreal baseline = 18 + big.ascent();
        painter.setFont(number);
        painter.setPen(KorvColors::text());
        painter.drawText(QPointF(x, baseline), value);
        painter.setFont(unit);
        painter.setPen(KorvColors::text2());
        painter.drawText(QPointF(x + big.horizontalAdvance(value) + 6, baseline), suffix);
    };
    metric(0, QStringLiteral("DOWN"), m_down, m_downUnit);
    metric(half, QStringLiteral("UP"), m_up, m_upUnit);
}

ThroughputBand::ThroughputBand(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThroughputBand::setHistories(const QList<double>& down, const QList<double>& up)
{
    const QList<qreal> nextDown(down.cbegin(), down.cend());
    const QList<qreal> nextUp(up.cbegin(), up.cend());
    // The comparison is made on the converted lists, the same type as the kept ones, and an equal
    // pair costs no repaint.
    if (nextDown == m_down && nextUp == m_up) {
        return;
    }
    m_down = nextDown;
    m_up = nextUp;
    update();
}

void ThroughputBand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF band = QRectF(rect()).adjusted(1, 4, -1, -2);
    // Painted in this order, the upload line lies over the filled download. At its stroke of 1.4
    // the dashes are 4.2 pixels long with gaps of 3.5.
    paintSpark(painter, band, m_down, KorvColors::accent(), 1.8, true);
    // Broken, so the download line shows between its dashes wherever the two histories agree.
    paintSpark(painter, band, m_up, KorvColors::upload(), 1.4, false, uploadDashes);
}

BandLegend::BandLegend(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BandLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = KorvText::ui(11.5).font;
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    qreal x = 0;
    const qreal mid = height() / 2.0;
    for (const auto& [colour, word] : {std::pair{KorvColors::accent(), QStringLiteral("Download")},
                                       std::pair{KorvColors::upload(), QStringLiteral("Upload")}}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(x + 4, mid), 4, 4);
        painter.setPen(KorvColors::text2());
        painter.drawText(QRectF(x + 13, 0, metrics.horizontalAdvance(word) + 2, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, word);
        // A step is 13 for the dot and its gap, the word, then 18 of space: after a word 50 wide
        // the next dot's cell starts at x = 81. The 2 extra pixels in the text box above are slack
        // against clipping and are not counted here.
        x += 13 + metrics.horizontalAdvance(word) + 18;
    }
    painter.setPen(KorvColors::muted());
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("last 40 s"));
}

StatGrid::StatGrid(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title.toUpper())
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, so they ask heightForWidth() as the
    // columns reflow.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StatGrid::setStats(const QList<SourceTexts::Stat>& stats)
{
    bool same = stats.size() == m_stats.size();
    // The size check comes first and stops the loop, so m_stats is not indexed past its end when
    // the counts differ.
    for (qsizetype i = 0; same && i < stats.size(); ++i) {
        const SourceTexts::Stat& a = stats[i];
        const SourceTexts::Stat& b = m_stats[i];
        same = a.label == b.label && a.value == b.value && a.mono == b.mono && a.tone == b.tone;
    }
    if (same) {
        return;
    }
    const bool resized = stats.size() != m_stats.size();
    m_stats = stats;
    m_values.resize(stats.size());
    for (qsizetype i = 0; i < stats.size(); ++i) {
        // m_values runs parallel to m_stats, index by index. An entry whose text is the same is
        // left as it is, even when its label or tone changed.
        if (m_values[i].source() != stats[i].value) {
            m_values[i].setText(stats[i].value);
        }
    }
    // At a given width the height depends on the number of facts alone, so new values in the same
    // number of tiles need no new layout.
    if (resized) {
        updateGeometry();
    }
    update();
}

int StatGrid::columnsFor(int width)
{
    // Width 420 gives 2 columns, anything under 420 gives 1, and 1050 or more gives 5. The lower
    // bound also keeps the divisions by the column count away from zero.
    return std::clamp(width / 210, 1, 5);
}

int StatGrid::heightForWidth(int width) const
{
    const int columns = columnsFor(width);
    // Rounds up, so a partly filled last row counts: 7 facts in 2 columns make (7 + 1) / 2 = 4
    // rows, and a height of 26 + 4 * 60 + 3 * 10 = 296. An empty grid keeps just the caption's 26.
    const int rows = int((m_stats.size() + columns - 1) / columns);
    return gridCaption + rows * tileHeight + std::max(0, rows - 1) * tileGap;
}

QSize StatGrid::sizeHint() const
{
    return {420, heightForWidth(420)};
}

QRect StatGrid::tileRect(int index) const
{
    const int columns = this->columns();
    // The gaps come out of the tiles' share: at width 420 two columns are (420 - 10) / 2 = 205
    // wide. The division is fractional, and toAlignedRect then widens each tile outward to whole
    // pixels.
    const qreal tile = (width() - (columns - 1) * tileGap) / qreal(columns);
    const int row = index / columns;
    const int column = index % columns;
    return QRectF(column * (tile + tileGap), gridCaption + row * (tileHeight + tileGap), tile, tileHeight)
        .toAlignedRect();
}

QString StatGrid::shownValue(int index) const
{
    if (index < 0 || index >= m_stats.size()) {
        return {};
    }
    // The 24 is the padding of 12 on each side that paintEvent leaves around the value. The two
    // must change together, or the text is cut for a different width than it is drawn in.
    return m_values[index].fitted(tileValueFont(m_stats[index].mono), std::max(0, tileRect(index).width() - 24));
}

bool StatGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        for (int i = 0; i < m_stats.size(); ++i) {
            if (tileRect(i).contains(help->pos())) {
                // Shows the full value, not the fitted one. Passing the tile's rectangle makes Qt
                // hide the tip once the cursor leaves that tile, so a neighbour can show its own.
                QToolTip::showText(help->globalPos(), plainToolTip(m_stats[i].value), this, tileRect(i));
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void StatGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(KorvText::label({.size = 11}).font);
    painter.setPen(KorvColors::muted());
    painter.drawText(QRectF(2, 0, width(), gridCaption - 8), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    const QFont label = KorvText::label({.size = 10}).font;
    const QFontMetricsF labelMetrics(label);
    for (int i = 0; i < m_stats.size(); ++i) {
        // Half a pixel inward puts the one-pixel border on pixel centres, which keeps it sharp
        // under antialiasing.
        const QRectF tile = QRectF(tileRect(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(KorvColors::surface());
        painter.drawRoundedRect(tile, 14, 14);
        painter.setFont(label);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(tile.left() + 12, tile.top() + 9, tile.width() - 24, 16),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         labelMetrics.elidedText(m_stats[i].label.toUpper(), Qt::ElideRight, tile.width() - 24));
        painter.setFont(tileValueFont(m_stats[i].mono));
        painter.setPen(toneColour(m_stats[i].tone));
        drawTextWithFlags(painter, QRectF(tile.left() + 12, tile.top() + 28, tile.width() - 24, 22),
                          Qt::AlignLeft | Qt::AlignVCenter, shownValue(i));
    }
}

AccountTabs::AccountTabs(std::function<void(const QString& id)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("accountTabs"));
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_fade->setDuration(fadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // The animation merely moves m_fadeAt from 0 to 1. paintEvent turns that into the colours of
    // the tab gaining the selection and the one losing it.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fadeAt = value.toReal();
        update();
    });
}

void AccountTabs::setTabs(const QList<AccountTab>& tabs, const QString& selectedId)
{
    bool same = tabs.size() == m_tabs.size();
    for (qsizetype i = 0; same && i < tabs.size(); ++i) {
        same = tabs[i].id == m_tabs[i].id && tabs[i].label == m_tabs[i].label && tabs[i].kind == m_tabs[i].kind
            && tabs[i].count == m_tabs[i].count && tabs[i].problem == m_tabs[i].problem;
    }
    if (!same) {
        m_tabs = tabs;
        // Labels and widths run parallel to m_tabs, so both are rebuilt here, before reveal()
        // below needs the new widths to place the tab.
        m_labels.clear();
        for (const AccountTab& tab : tabs) {
            m_labels.append(ElidedLine(tab.label));
        }
        measure();
    }
    // Every sync sets the tabs: unchanged ones repaint nothing.
    if (same && selectedId == m_selected) {
        return;
    }
    if (selectedId != m_selected) {
        m_previous = m_selected;
        m_selected = selectedId;
        m_fade->stop();
        // The fade is skipped when motion is reduced, when nobody can see it, and for the first
        // selection, which has no earlier tab to fade from. Setting m_fadeAt to 1 shows the final
        // colours at once.
        if (reducedMotion() || !isVisible() || m_previous.isEmpty()) {
            m_fadeAt = 1;
        } else {
            m_fadeAt = 0;
            m_fade->start();
        }
        // An id that matches no tab gives -1, which reveal() ignores. The strip then shows no tab
        // as selected.
        reveal(indexOf(selectedId));
    }
    update();
}

void AccountTabs::measure()
{
    m_widths.clear();
    for (qsizetype i = 0; i < m_tabs.size(); ++i) {
        const AccountTab& tab = m_tabs[i];
        // Measured in the heavier selected font whatever the state, so tabs keep their width and
        // do not shift when the selection moves.
        const qreal label = QFontMetricsF(tabLabelFont(true)).horizontalAdvance(tab.label);
        qreal end = 0;
        if (tab.problem) {
            end = 6 + 8;
        } else if (tab.count > 0) {
            end = QFontMetricsF(KorvText::mono(10.5).font).horizontalAdvance(QString::number(tab.count)) + 8;
        }
        // Padding, a 16-pixel glyph, 8 of gap, the label, the ending and padding again: a label 60
        // wide without an ending makes 14 + 16 + 8 + 60 + 14 = 112. Longer tabs stop at 240 and
        // their label is shortened.
        m_widths.append(std::min(tabMaxWidth, tabPad + 16 + 8 + label + end + tabPad));
    }
    // Fewer or narrower tabs can leave the old offset past the new end, so it is pulled back into
    // range.
    m_offset = std::clamp<qreal>(m_offset, 0, std::max<qreal>(0, contentWidth() - width()));
}

qreal AccountTabs::contentWidth() const
{
    qreal total = 0;
    for (const qreal width : m_widths) {
        total += width + tabGap;
    }
    // The last tab has no gap after it. The bound turns the -8 of an empty strip into 0.
    return std::max<qreal>(0, total - tabGap);
}

QRectF AccountTabs::tabRect(int index) const
{
    // Tabs are laid out from the scroll offset, so a tab scrolled off to the left has a negative
    // x. An index past the end, or a negative one, gets a width of 0.
    qreal x = -m_offset;
    for (int i = 0; i < index && i < m_widths.size(); ++i) {
        x += m_widths[i] + tabGap;
    }
    return QRectF(x, 4, m_widths.value(index), height() - 8);
}

QString AccountTabs::shownLabel(int index) const
{
    if (index < 0 || index >= m_tabs.size()) {
        return {};
    }
    const AccountTab& tab = m_tabs[index];
    qreal end = 0;
    if (tab.problem) {
        end = 6 + 8;
    } else if (tab.count > 0) {
        end = QFontMetricsF(KorvText::mono(10.5).font).horizontalAdvance(QString::number(tab.count)) + 8;
    }
    // Undoes the sum in measure(), and the endings computed in both places must agree. A tab
    // capped at 240 with a problem dot leaves 240 - 28 - 24 - 14 = 174 for its label.
    return m_labels[index].fitted(tabLabelFont(tab.id == m_selected),
                                  std::max<qreal>(0, m_widths[index] - 2 * tabPad - 24 - end));
}

int AccountTabs::indexOf(const QString& id) const
{
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].id == id) {
            return i;
        }
    }
    return -1;
}

int AccountTabs::tabAt(QPointF at) const
{
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QRectF box = tabRect(i);
        // Only x counts, so the strip's full height is clickable. The gaps between tabs belong to
        // none and give -1.
        if (at.x() >= box.left() && at.x() < box.right()) {
            return i;
        }
    }
    return -1;
}

void AccountTabs::scrollBy(qreal delta)
{
    const qreal next = std::clamp<qreal>(m_offset + delta, 0, std::max<qreal>(0, contentWidth() - width()));
    if (next != m_offset) {
        m_offset = next;
        update();
    }
}

void AccountTabs::reveal(int index)
{
    if (index < 0) {
        return;
    }
    // Scrolls by the least that brings the tab in: one spanning 350 to 450 in a strip 400 wide
    // moves by 50, and one already in view moves nothing.
    const QRectF box = tabRect(index);
    if (box.left() < 0) {
        scrollBy(box.left());
    } else if (box.right() > width()) {
        scrollBy(box.right() - width());
    }
}

void AccountTabs::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont count = KorvText::mono(10.5).font;
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QRectF box = tabRect(i).adjusted(0.5, 0.5, -0.5, -0.5);
        if (box.right() < 0 || box.left() > width()) {
            continue;
        }
        const AccountTab& tab = m_tabs[i];
        const bool selected = tab.id == m_selected;
        // During a fade two tabs are tinted: at m_fadeAt 0.25 the new one has weight 0.25 and the
        // previous one 0.75. Other tabs stay at 0.
        qreal weight = selected ? 1 : 0;
        if (selected) {
            weight = m_fadeAt;
        } else if (tab.id == m_previous) {
            weight = 1 - m_fadeAt;
        }
        const QColor accent = KorvColors::accent();
        painter.setPen(QPen(mix(KorvColors::border(), withAlpha(accent, 0.5), weight), 1));
        painter.setBrush(mix(KorvColors::surface(), withAlpha(accent, 0.14), weight));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // The strip takes the focus as one widget, so the ring goes round the selected tab, the
        // one Left and Right start from.
        if (FocusRing::shows(*this) && selected) {
            FocusRing::paintWithin(painter, box, box.height() / 2);
        }
        qreal x = box.left() + tabPad;
        const qreal mid = box.center().y();
        KorvIcons::paint(painter, QPointF(x + 8, mid), tabGlyph(tab.kind), 16, selected ? accent : KorvColors::text2());
        x += 24;
        const QString label = shownLabel(i);
        const QFont font = tabLabelFont(selected);
        painter.setFont(font);
        painter.setPen(selected ? KorvColors::text() : KorvColors::text2());
        const qreal labelWidth = QFontMetricsF(font).horizontalAdvance(label);
        drawTextWithFlags(painter, QRectF(x, box.top(), labelWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          label);
        x += labelWidth + 8;
        if (tab.problem) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::danger());
            painter.drawEllipse(QPointF(x + 3, mid), 3, 3);
        } else if (tab.count > 0) {
            painter.setFont(count);
            painter.setPen(KorvColors::muted());
            painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(tab.count));
        }
    }
}

void AccountTabs::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = tabAt(event->position());
    }
}

void AccountTabs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The press is forgotten whatever happens next. A choice needs the release on the same tab
    // index, and since tabAt() searches the current tabs, that index is still valid if they
    // changed in between.
    const int pressed = std::exchange(m_pressed, -1);
    if (pressed >= 0 && tabAt(event->position()) == pressed && m_onSelect) {
        m_onSelect(m_tabs[pressed].id);
    }
}

void AccountTabs::wheelEvent(QWheelEvent* event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    qreal delta = 0;
    if (!pixels.isNull()) {
        // A sideways movement wins over a vertical one, so a plain wheel scrolls the strip too.
        // The sign is turned because a positive delta means towards the start.
        delta = -(pixels.x() != 0 ? pixels.x() : pixels.y());
    } else {
        // One notch is 120 units and moves 60 pixels: a notch down, -120, gives a delta of 60.
        delta = -(angle.x() != 0 ? angle.x() : angle.y()) / 120.0 * 60;
    }
    const qreal before = m_offset;
    scrollBy(delta);
    // A strip that cannot move leaves the wheel to the page.
    event->setAccepted(m_offset != before);
}

void AccountTabs::keyPressEvent(QKeyEvent* event)
{
    const int at = indexOf(m_selected);
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && !m_tabs.isEmpty()) {
        // At either end the clamp returns the current index and nothing is chosen. With no tab
        // selected, at is -1 and both keys choose the first tab.
        const int next = std::clamp(at + (event->key() == Qt::Key_Right ? 1 : -1), 0, int(m_tabs.size()) - 1);
        if (next != at && m_onSelect) {
            m_onSelect(m_tabs[next].id);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void AccountTabs::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Widening lowers the largest offset: with content 600 wide, going from 400 to 500 brings an
    // offset of 200 back to 100.
    m_offset = std::clamp<qreal>(m_offset, 0, std::max<qreal>(0, contentWidth() - width()));
}

CoreLogView::CoreLogView(QWidget* parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("coreLogView"));
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    document()->setDocumentMargin(12);
    themeScrollBars(this);
    applyLook();
}

void CoreLogView::applyLook()
{
    // setPalette below sends a PaletteChange back to changeEvent, which would call this again
    // without end if the flag were not set.
    m_applying = true;
    setFont(KorvText::mono(10.5).font);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, KorvColors::bg());
    colours.setColor(QPalette::Text, KorvColors::text2());
    colours.setColor(QPalette::Highlight, KorvColors::accent());
    colours.setColor(QPalette::HighlightedText, KorvColors::onAccent());
    setPalette(colours);
    m_applying = false;
}

void CoreLogView::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_applying) {
        applyLook();
    }
}

int CoreLogView::lineCount() const
{
    return m_lines;
}

void CoreLogView::follow(const DesktopVpnEngine& engine)
{
    // An equal stamp returns before the log itself is fetched, which keeps repeated calls cheap.
    const DesktopVpnEngine::LogStamp stamp = engine.logStamp();
    if (m_shown && *m_shown == stamp) {
        return;
    }
    const QStringList lines = engine.log();
    QScrollBar* bar = verticalScrollBar();
    // Read before any edit, because appending changes the maximum. Two pixels short of the end
    // still count as the bottom.
    const bool atBottom = bar->value() >= bar->maximum() - 2;
    const int before = bar->value();
    qint64 fresh = 0;
    // A first call or a cleared log starts from an empty document and takes every line.
    if (!m_shown || m_shown->clears != stamp.clears) {
        clear();
        m_lines = 0;
        fresh = lines.size();
    } else {
        // Capped at what the engine still holds. With 200 lines shown, 200 kept and 250 added
        // since, all 200 kept lines are appended and the 200 old ones are cut below.
        fresh = std::min<qint64>(stamp.added - m_shown->added, lines.size());
    }
    m_shown = stamp;

    QTextBlockFormat spacing;
    spacing.setLineHeight(155, QTextBlockFormat::ProportionalHeight);
    // The append and the cut are separate edits: one edit reaching from the top to the end has the document
    // lay out every line again, where a cut alone only moves the lines below it up.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (qsizetype i = lines.size() - fresh; i < lines.size(); ++i) {
        // An empty document already has one block, so the first line fills that one. Inserting a
        // block there would leave a blank line on top and put m_lines out of step with the blocks.
        if (m_lines > 0) {
            cursor.insertBlock(spacing);
        } else {
            cursor.setBlockFormat(spacing);
        }
        // Redaction uses the secrets known at this moment. Those set later apply to lines appended
        // after that, as shown lines are not revisited.
        cursor.insertText(redactSecrets(lines[i], m_known));
        ++m_lines;
    }
    cursor.endEditBlock();
    // The engine keeps its last lines: those it dropped go from the top.
    qreal cut = 0;
    const int drop = m_lines - int(lines.size());
    if (drop > 0) {
        // Measured after the append, so the difference is the height of the removed lines alone.
        // Wrapped lines differ in height, which is why it is measured and not computed from the
        // count.
        const qreal heightBefore = document()->size().height();
        QTextCursor top(document());
        top.movePosition(QTextCursor::Start);
        // Selects from the start of the document to the start of block number drop, so the line
        // breaks go with the lines and the first kept line becomes the top one.
        top.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
        top.removeSelectedText();
        m_lines -= drop;
        cut = heightBefore - document()->size().height();
    }
    if (atBottom) {
        bar->setValue(bar->maximum());
    } else {
        // The lines in view stay in view: the scroll moves up by what was cut.
        bar->setValue(std::max(0, before - qRound(std::max<qreal>(0, cut))));
    }
}
