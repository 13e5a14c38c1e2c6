#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QToolTip>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/ink_ripple.h"
#include "widgets/plain_label.h"
#include "widgets/row_list.h"

namespace {

QPainterPath roundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

qreal lineHeight(const QFont& font)
{
    return QFontMetricsF(font).height();
}

constexpr qreal sectionRadius = 16;
constexpr qreal sectionGap = 18;
constexpr qreal gridGap = 16;

} // namespace

Clickable::Clickable(QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setClickEnabled(enabled);
}

void Clickable::setClickEnabled(bool enabled)
{
    m_enabled = enabled;
    showCursor(*this, enabled);
}

void Clickable::showCursor(QWidget& view, bool clickable)
{
    if (clickable) {
        view.setCursor(Qt::PointingHandCursor);
    } else {
        view.unsetCursor();
    }
}

RippleTap::RippleTap(QWidget* view)
    : m_view(view)
{ }

RippleTap::~RippleTap() = default;

void RippleTap::setAction(TapAction action)
{
    m_action = std::move(action);
    if (m_action && !m_ripple) {
        m_ripple = std::make_unique<InkRipple>(m_view);
    }
    Clickable::showCursor(*m_view, static_cast<bool>(m_action));
}

bool RippleTap::isShowing() const
{
    return m_ripple && m_ripple->isActive();
}

void RippleTap::paint(QPainter& painter, const QPainterPath& clip)
{
    if (m_ripple) {
        m_ripple->paint(painter, clip);
    }
}

void RippleTap::press(const QMouseEvent& event)
{
    if (m_action && event.button() == Qt::LeftButton) {
        m_tap.press();
        m_ripple->press(event.position());
    }
}

void RippleTap::release(const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton || !m_action) {
        return;
    }
    m_ripple->release();
    if (m_tap.release(m_view->rect().contains(event.position().toPoint()))) {
        // The action may replace or clear this one.
        const TapAction action = m_action;
        action();
    }
}

void RippleTap::trigger()
{
    if (m_action) {
        // The action may replace or clear this one.
        const TapAction action = m_action;
        action();
    }
}

void RippleTap::cancel()
{
    m_tap.cancel();
    if (m_ripple) {
        m_ripple->release();
    }
}

KorvCard::KorvCard(QWidget* child, qreal padding, qreal radius, TapAction onTap, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_tap(this)
{
    auto* layout = new QVBoxLayout(this);
    const int inset = qRound(padding);
    layout->setContentsMargins(inset, inset, inset, inset);
    if (child) {
        layout->addWidget(child);
    }
    setOnTap(std::move(onTap));
}

KorvCard::~KorvCard() = default;

void KorvCard::setOnTap(TapAction onTap)
{
    m_tap.setAction(std::move(onTap));
}

namespace {

bool whole(qreal value)
{
    return value == std::round(value);
}

void drawBox(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(KorvColors::surface());
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

} // namespace

void KorvCard::paintBox(QPainter& painter, const QRectF& rect, qreal radius)
{
    // The anti-aliased outline is most of a card's paint, and tiles repaint with every sample: the box's picture
    // is kept per size and colours. Only where it lands on whole pixels at full opacity; elsewhere it is drawn.
    const QTransform& transform = painter.worldTransform();
    const bool onPixels = painter.opacity() == 1 && transform.type() <= QTransform::TxTranslate && whole(transform.dx())
        && whole(transform.dy()) && whole(rect.x()) && whole(rect.y()) && whole(rect.width()) && whole(rect.height());
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (!onPixels || rect.isEmpty() || rect.width() * rect.height() * dpr * dpr > 1024 * 1024) {
        drawBox(painter, rect, radius);
        return;
    }
    const QString key = QStringLiteral("korv-card-box:%1x%2:%3:%4:%5:%6")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(radius)
                            .arg(KorvColors::border().rgba(), 8, 16)
                            .arg(KorvColors::surface().rgba(), 8, 16)
                            .arg(dpr);
    QPixmap box;
    if (!QPixmapCache::find(key, &box)) {
        box = QPixmap((rect.size() * dpr).toSize());
        box.setDevicePixelRatio(dpr);
        box.fill(Qt::transparent);
        QPainter boxPainter(&box);
        drawBox(boxPainter, QRectF(QPointF(0, 0), rect.size()), radius);
        boxPainter.end();
        QPixmapCache::insert(key, box);
    }
    painter.drawPixmap(rect.topLeft(), box);
}

void KorvCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBox(painter, rect(), m_radius);
    m_tap.paint(painter, roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius - 1));
}

void KorvCard::mousePressEvent(QMouseEvent* event)
{
    m_tap.press(*event);
}

void KorvCard::mouseReleaseEvent(QMouseEvent* event)
{
    m_tap.release(*event);
}

void KorvCard::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    QWidget::hideEvent(event);
}

namespace {

constexpr qreal rowPadH = 14;
constexpr qreal rowPadV = 12;
constexpr qreal rowIconBox = 32;
constexpr qreal rowGap = 12;
constexpr qreal rowTrailingGap = 10;

QFont rowTitleFont()
{
    return KorvText::ui(13.5, {.weight = 500}).font;
}

QFont rowSubtitleFont()
{
    return KorvText::ui(11.5).font;
}

} // namespace

KorvListRow::KorvListRow(Options options, QWidget* parent)
    : QWidget(parent)
    , m_title(options.title)
    , m_icon(options.icon)
    , m_trailing(options.trailing)
    , m_divider(options.divider)
    , m_tap(this)
{
    setSubtitle(options.subtitle);
    if (m_trailing) {
        m_trailing->setParent(this);
        m_trailing->installEventFilter(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setOnTap(std::move(options.onTap));
}

KorvListRow::~KorvListRow() = default;

void KorvListRow::setTitle(const QString& title)
{
    if (title == m_title.source()) {
        return;
    }
    m_title.setText(title);
    update();
}

void KorvListRow::setSubtitle(const std::optional<QString>& subtitle)
{
    // A sync that changes nothing repaints nothing.
    if (subtitle.has_value() == m_subtitle.has_value() && (!subtitle || *subtitle == m_subtitle->source())) {
        return;
    }
    if (subtitle) {
        m_subtitle.emplace(*subtitle);
        m_wrappedSubtitle.emplace(*subtitle);
    } else {
        m_subtitle.reset();
        m_wrappedSubtitle.reset();
    }
    updateGeometry();
    update();
}

void KorvListRow::setIcon(char32_t icon)
{
    if (icon != m_icon) {
        m_icon = icon;
        update();
    }
}

void KorvListRow::setOnTap(TapAction onTap)
{
    m_tap.setAction(std::move(onTap));
    // Only a row that opens something is a Tab stop.
    setFocusPolicy(m_tap.hasAction() ? Qt::StrongFocus : Qt::NoFocus);
}

void KorvListRow::setClipShape(std::function<QPainterPath()> shape)
{
    m_clipShape = std::move(shape);
    update();
}

bool KorvListRow::hasSubtitle() const
{
    return m_subtitle && !m_subtitle->source().isEmpty();
}

int KorvListRow::rowHeight(bool subtitle, qreal trailingHeight, bool divider, int subtitleLines)
{
    qreal textHeight = lineHeight(rowTitleFont());
    if (subtitle) {
        textHeight += 2 + std::max(1, subtitleLines) * lineHeight(rowSubtitleFont());
    }
    const qreal content = std::max({rowIconBox, textHeight, trailingHeight});
    return static_cast<int>(std::ceil(rowPadV * 2 + content + (divider ? 1 : 0)));
}

QSize KorvListRow::sizeHint() const
{
    const int width = this->width() > 1 ? this->width() : 360;
    return {360, heightForWidth(width)};
}

int KorvListRow::heightForWidth(int width) const
{
    return rowHeight(hasSubtitle(), m_trailing ? m_trailing->sizeHint().height() : 0, m_divider,
                     subtitleLinesAt(width));
}

int KorvListRow::subtitleLinesAt(int width) const
{
    if (!hasSubtitle()) {
        return 1;
    }
    const Look at = laidOutLook();
    const qreal textWidth = textRect(QRectF(0, 0, width, 1), at).width();
    return static_cast<int>(
        std::max<qsizetype>(1, m_wrappedSubtitle->fitted(rowSubtitleFont(), textWidth, subtitleMaxLines).size()));
}

KorvListRow::Look KorvListRow::laidOutLook() const
{
    return {.title = &m_title,
            .subtitle = m_subtitle ? &*m_subtitle : nullptr,
            .wrappedSubtitle = m_wrappedSubtitle ? &*m_wrappedSubtitle : nullptr,
            .subtitleLines = subtitleMaxLines,
            .icon = m_icon,
            // The trailing view keeps its size hint's width wherever the row is laid out.
            .trailingWidth = m_trailing ? static_cast<qreal>(m_trailing->sizeHint().width()) : 0,
            .divider = m_divider};
}

KorvListRow::Look KorvListRow::look() const
{
    Look at = laidOutLook();
    at.trailingWidth = m_trailing ? static_cast<qreal>(m_trailing->width()) : 0;
    return at;
}

QRectF KorvListRow::textRect(const QRectF& rect, const Look& look)
{
    const qreal left = rect.left() + rowPadH + rowIconBox + rowGap;
    qreal right = rect.right() - rowPadH;
    if (look.trailingWidth > 0) {
        right -= look.trailingWidth + rowTrailingGap;
    }
    return QRectF(left, rect.top(), std::max<qreal>(0, right - left), rect.height() - (look.divider ? 1 : 0));
}

QString KorvListRow::text() const
{
    return m_title.fitted(rowTitleFont(), textRect(rect(), look()).width());
}

QString KorvListRow::subtitleText() const
{
    if (!hasSubtitle()) {
        return {};
    }
    return m_wrappedSubtitle->fitted(rowSubtitleFont(), textRect(rect(), look()).width(), subtitleMaxLines)
        .join(QLatin1Char(' '));
}

QString KorvListRow::cutText() const
{
    const qreal width = textRect(rect(), look()).width();
    QStringList whole;
    if (m_title.fitted(rowTitleFont(), width) != m_title.source()) {
        whole.append(m_title.source());
    }
    if (hasSubtitle()) {
        const QStringList lines = m_wrappedSubtitle->fitted(rowSubtitleFont(), width, subtitleMaxLines);
        if (!lines.isEmpty() && lines.last().endsWith(QChar(0x2026)) && !m_subtitle->source().endsWith(QChar(0x2026))) {
            whole.append(m_subtitle->source());
        }
    }
    return whole.join(QLatin1Char('\n'));
}

void KorvListRow::setDivider(bool divider)
{
    if (divider == m_divider) {
        return;
    }
    m_divider = divider;
    updateGeometry();
    placeTrailing();
    update();
}

void KorvListRow::placeTrailing()
{
    if (m_trailing) {
        const QSize hint = m_trailing->sizeHint();
        const int bodyHeight = height() - (m_divider ? 1 : 0);
        m_trailing->setGeometry(width() - qRound(rowPadH) - hint.width(), (bodyHeight - hint.height()) / 2,
                                hint.width(), hint.height());
    }
}

bool KorvListRow::event(QEvent* event)
{
    // The trailing view's size hint changed (its text, say): place it again, and the row may grow.
    if (event->type() == QEvent::LayoutRequest) {
        placeTrailing();
        updateGeometry();
        update();
    }
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // A cut title or subtitle shows whole while the pointer rests on the row.
        const QString cut = cutText();
        if (cut.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(cut), this, rect());
        }
        return true;
    }
    return QWidget::event(event);
}

void KorvListRow::resizeEvent(QResizeEvent* event)
{
    placeTrailing();
    QWidget::resizeEvent(event);
}

void KorvListRow::paintRow(QPainter& painter, const QRectF& rect, const Look& look, const QPainterPath& clip)
{
    const qreal bodyHeight = rect.height() - (look.divider ? 1 : 0);
    const QRectF iconBox(rect.left() + rowPadH, rect.top() + (bodyHeight - rowIconBox) / 2, rowIconBox, rowIconBox);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::tint(0.05));
    painter.drawRoundedRect(iconBox, 10, 10);
    if (look.icon) {
        KorvIcons::paint(painter, iconBox.center(), look.icon, 16, KorvColors::text2());
    }

    const QRectF area = textRect(rect, look);
    const QFont titleFont = rowTitleFont();
    const QFontMetricsF titleMetrics(titleFont);
    qreal blockHeight = titleMetrics.height();
    const bool subtitle = look.subtitle && !look.subtitle->source().isEmpty();
    std::optional<QFontMetricsF> subMetrics;
    QStringList subLines;
    if (subtitle) {
        subMetrics.emplace(rowSubtitleFont());
        if (look.wrappedSubtitle) {
            subLines = look.wrappedSubtitle->fitted(rowSubtitleFont(), area.width(), look.subtitleLines);
        } else {
            subLines = {look.subtitle->fitted(rowSubtitleFont(), area.width())};
        }
        blockHeight += 2 + std::max<qsizetype>(1, subLines.size()) * subMetrics->height();
    }
    const qreal top = rect.top() + (bodyHeight - blockHeight) / 2;
    painter.setFont(titleFont);
    painter.setPen(KorvColors::text());
    if (look.title) {
        painter.drawText(QPointF(area.left(), top + titleMetrics.ascent()),
                         look.title->fitted(titleFont, area.width()));
    }
    if (subMetrics) {
        const QFont subtitleFont = rowSubtitleFont();
        painter.setFont(subtitleFont);
        painter.setPen(KorvColors::muted());
        qreal baseline = top + titleMetrics.height() + 2 + subMetrics->ascent();
        for (const QString& line : std::as_const(subLines)) {
            painter.drawText(QPointF(area.left(), baseline), line);
            baseline += subMetrics->height();
        }
    }
    if (look.divider) {
        QPainterPath line;
        line.addRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1));
        painter.setPen(Qt::NoPen);
        painter.setBrush(KorvColors::borderSoft());
        painter.drawPath(line.intersected(clip));
    }
}

void KorvListRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath clip = m_clipShape ? m_clipShape() : roundedPath(rect(), 0);
    m_tap.paint(painter, clip);
    paintRow(painter, rect(), look(), clip);
    if (FocusRing::shows(*this)) {
        FocusRing::paintWithin(painter, QRectF(rect()).adjusted(2, 2, -2, m_divider ? -3 : -2), 12);
    } else if (auto* toggle = qobject_cast<KorvSwitch*>(m_trailing.data()); toggle && FocusRing::shows(*toggle)) {
        // The switch fills its box: its ring lies in the row around it.
        FocusRing::paint(painter, QRectF(toggle->geometry()), toggle->height() / 2.0);
    }
}

bool KorvListRow::eventFilter(QObject* watched, QEvent* event)
{
    // The trailing switch's ring is painted here: repaint when its focus, or the way it came, may change.
    if (watched == m_trailing.data()) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KorvListRow::mousePressEvent(QMouseEvent* event)
{
    m_tap.press(*event);
}

void KorvListRow::mouseReleaseEvent(QMouseEvent* event)
{
    m_tap.release(*event);
}

void KorvListRow::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && m_tap.hasAction()) {
        // A held key opens once.
        if (!event->isAutoRepeat()) {
            m_tap.trigger();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void KorvListRow::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    QWidget::hideEvent(event);
}

namespace {

QFont captionFont()
{
    return KorvText::label().font;
}

qreal captionBlock()
{
    return std::ceil(lineHeight(captionFont())) + 8;
}

} // namespace

KorvSection::KorvSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
    : QWidget(parent)
    , m_caption(title.toUpper())
    , m_rows(rows)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The rows sit inside the box's 1 px outline.
    layout->setContentsMargins(1, static_cast<int>(captionBlock()) + 1, 1, static_cast<int>(sectionGap) + 1);
    for (QWidget* row : rows) {
        layout->addWidget(row);
        const auto clipShape = [this, row] {
            const QRectF inner = boxRect().adjusted(1, 1, -1, -1);
            return roundedPath(inner.translated(-QPointF(row->pos())), sectionRadius - 1);
        };
        if (auto* listRow = qobject_cast<KorvListRow*>(row)) {
            listRow->setClipShape(clipShape);
        } else if (auto* rowList = qobject_cast<KorvRowList*>(row)) {
            rowList->setClipShape(clipShape);
        }
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int KorvSection::rowCount() const
{
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const QWidget* row) { return !row->isHidden(); }));
}

QRectF KorvSection::boxRect() const
{
    return QRectF(0, captionBlock(), width(), height() - captionBlock() - sectionGap);
}

void KorvSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = captionFont();
    painter.setFont(font);
    painter.setPen(KorvColors::text());
    const QFontMetricsF metrics(font);
    const QString caption = metrics.elidedText(m_caption, Qt::ElideRight, std::max(0, width() - 12));
    painter.drawText(QPointF(6, metrics.ascent()), caption);
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(KorvColors::surface());
    painter.drawRoundedRect(boxRect().adjusted(0.5, 0.5, -0.5, -0.5), sectionRadius - 0.5, sectionRadius - 0.5);
}

KorvSectionGrid::KorvSectionGrid(const QList<KorvSection*>& sections, QWidget* parent)
    : QWidget(parent)
    , m_sections(sections)
{
    for (KorvSection* section : sections) {
        section->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int KorvSectionGrid::columnsFor(int width)
{
    if (width >= 1180) {
        return 3;
    }
    return width >= 720 ? 2 : 1;
}

QList<int> KorvSectionGrid::placement(const QList<int>& rowCounts, int columns)
{
    QList<int> weights(std::max(1, columns), 0);
    QList<int> result;
    for (const int rows : rowCounts) {
        // The lightest column, the leftmost on a tie.
        const auto lightest = std::min_element(weights.begin(), weights.end());
        result.append(static_cast<int>(lightest - weights.begin()));
        *lightest += rows + 2;
    }
    return result;
}

void KorvSectionGrid::place(int columns)
{
    const QList<int> counts = rowCounts();
    if (columns == m_columns && counts == m_placedCounts) {
        return;
    }
    m_columns = columns;
    m_placedCounts = counts;
    m_placement = placement(counts, columns);
}

void KorvSectionGrid::relayOut()
{
    place(columnsFor(width()));
    layOut(width(), true);
    updateGeometry();
}

QList<int> KorvSectionGrid::rowCounts() const
{
    QList<int> counts;
    for (const KorvSection* section : m_sections) {
        counts.append(section->rowCount());
    }
    return counts;
}

int KorvSectionGrid::layOut(int width, bool apply) const
{
    const int columns = columnsFor(width);
    // Placement depends only on the column count and the shown rows: rebuilt when those change.
    const QList<int> counts = rowCounts();
    const QList<int> columnOf =
        columns == m_columns && counts == m_placedCounts ? m_placement : placement(counts, columns);
    const qreal columnWidth = (width - gridGap * (columns - 1)) / columns;
    QList<int> tops(columns, 0);
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        KorvSection* section = m_sections[i];
        const int column = columnOf[i];
        const int x = qRound(column * (columnWidth + gridGap));
        const int w = qRound((column + 1) * (columnWidth + gridGap) - gridGap) - x;
        const int h = section->hasHeightForWidth() ? section->heightForWidth(w) : section->sizeHint().height();
        if (apply) {
            section->setGeometry(x, tops[column], w, h);
        }
        tops[column] += h;
    }
    return *std::max_element(tops.begin(), tops.end());
}

int KorvSectionGrid::heightForWidth(int width) const
{
    return layOut(width, false);
}

QSize KorvSectionGrid::sizeHint() const
{
    return {360, heightForWidth(360)};
}

bool KorvSectionGrid::event(QEvent* event)
{
    // A section posts this when a row was shown, hidden or changed its height.
    if (event->type() == QEvent::LayoutRequest) {
        relayOut();
    }
    return QWidget::event(event);
}

void KorvSectionGrid::resizeEvent(QResizeEvent* event)
{
    place(columnsFor(width()));
    layOut(width(), true);
    QWidget::resizeEvent(event);
}

void KorvSectionGrid::showEvent(QShowEvent* event)
{
    // Rows shown or hidden while the grid was hidden posted nothing here.
    relayOut();
    QWidget::showEvent(event);
}
