#include "screens/home_detailed_parts.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "state/formatters.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/map/map_canvas.h"
#include "widgets/plain_label.h"
#include "widgets/soft_shadow.h"

using namespace DetailedHomeTexts;

namespace {

constexpr int pulseMs = 900;
constexpr qreal dotSize = 7;

QFont pillFont()
{
    return KorvText::ui(11, {.letterSpacing = 0.9, .weight = 700}).font;
}

QFont metaLabelFont(bool compact)
{
    return KorvText::ui(compact ? 10.5 : 11.5).font;
}

QFont metaValueFont(bool compact)
{
    return KorvText::mono(compact ? 10.5 : 11.5).font;
}

QFont barFont()
{
    return KorvText::ui(13, {.weight = 600}).font;
}

QFont cardTitleFont()
{
    return KorvText::display(15, 600).font;
}

QFont cardSubtitleFont()
{
    return KorvText::ui(11.5).font;
}

QFont securityFont()
{
    return KorvText::ui(9.5, {.letterSpacing = 1.4, .weight = 700}).font;
}

QFont summaryFont()
{
    return KorvText::ui(9.5).font;
}

QFont chipFont()
{
    return KorvText::ui(10.5, {.weight = 600}).font;
}

// Server card spacing.
constexpr qreal cardPadX = 15;
constexpr qreal cardPadY = 14;
constexpr qreal flagWidth = 44;
constexpr qreal flagHeight = 34;

// Security panel spacing.
constexpr int securityLeft = 13;
constexpr int securityTop = 10;
constexpr int securityRight = 13;
constexpr int securityBottom = 11;
constexpr int chipGap = 6;

} // namespace

bool paintReaches(const QPaintEvent& event, const QRectF& box)
{
    return event.region().intersects(box.adjusted(-4, -4, 4, 4).toAlignedRect());
}

void paintHomePanel(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(withAlpha(KorvColors::surface(), 0.9));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.restore();
}

void paintHomePanelShadow(QPainter& painter, const QRectF& rect)
{
    SoftShadow::paintRoundedRect(painter, rect.translated(0, 14), 12, 34, KorvColors::shadow(0.45));
}

// --- state pill

HomeStatePill::HomeStatePill(QWidget* parent)
    : QWidget(parent)
    , m_pill(statePill(VpnState::disconnected))
    , m_clock(new FrameClock(this, [this] { return m_pulse && !m_clock->motionReduced(); }))
{
    setObjectName(QStringLiteral("statePill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        // Only the dot moves.
        update(QRect(12 - 8, 0, qCeil(dotSize) + 16, height()));
    });
}

void HomeStatePill::setState(VpnState state)
{
    const Pill pill = statePill(state);
    const bool pulse = state == VpnState::connecting;
    if (pill.text == m_pill.text && pill.role == m_pill.role && pulse == m_pulse) {
        return;
    }
    const bool resized = pill.text != m_pill.text;
    if (resized) {
        m_hint.reset();
    }
    m_pill = pill;
    m_pulse = pulse;
    m_clock->reconsider();
    if (resized) {
        updateGeometry();
    }
    update();
}

qreal HomeStatePill::dotStrength() const
{
    if (!m_pulse || m_clock->motionReduced()) {
        return 1;
    }
    const int t = m_clock->elapsed() % (2 * pulseMs);
    const qreal v = t < pulseMs ? t / qreal(pulseMs) : (2 * pulseMs - t) / qreal(pulseMs);
    return 0.35 + 0.65 * v;
}

QSize HomeStatePill::sizeHint() const
{
    if (!m_hint) {
        const QFontMetricsF metrics(pillFont());
        m_hint = QSize(qCeil(12 + dotSize + 8 + metrics.horizontalAdvance(m_pill.text) + 12),
                       qCeil(7 + metrics.height() + 7));
    }
    return *m_hint;
}

void HomeStatePill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = colourOf(m_pill.role);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(colour, 0.32), 1));
    painter.setBrush(withAlpha(colour, 0.13));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const qreal x = dotStrength();
    const QPointF centre(12 + dotSize / 2, height() / 2.0);
    SoftShadow::paintCircle(painter, centre, dotSize / 2, 8, withAlpha(colour, 0.7 * x));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, x));
    painter.drawEllipse(centre, dotSize / 2, dotSize / 2);
    painter.setFont(pillFont());
    painter.setPen(colour);
    painter.drawText(QRectF(12 + dotSize + 8, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, m_pill.text);
}

// --- meta line

HomeMetaLine::HomeMetaLine(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("metaLine"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void HomeMetaLine::setItems(const QList<MetaItem>& items, bool compact)
{
    bool same = compact == m_compact && items.size() == m_items.size();
    for (qsizetype i = 0; same && i < items.size(); ++i) {
        same = items[i].label == m_items[i].label && items[i].value == m_items[i].value;
    }
    if (same) {
        return;
    }
    const bool shape = compact != m_compact || items.size() != m_items.size();
    m_items = items;
    m_compact = compact;
    m_placed.reset();
    if (shape) {
        updateGeometry();
    }
    update();
}

const QList<HomeMetaLine::Placed>& HomeMetaLine::place(qreal width) const
{
    if (!m_placed || m_placed->first != width) {
        m_placed.emplace(width, placeNow(width));
    }
    return m_placed->second;
}

QList<HomeMetaLine::Placed> HomeMetaLine::placeNow(qreal width) const
{
    const QFont labelFont = metaLabelFont(m_compact);
    const QFont valueFont = metaValueFont(m_compact);
    const QFontMetricsF labels(labelFont);
    const QFontMetricsF values(valueFont);
    const qreal lineHeight = std::max(labels.height(), values.height());
    const qreal widest = std::min<qreal>(m_compact ? 220 : 320, std::max<qreal>(0, width));
    QList<Placed> placed;
    qreal x = 0;
    qreal y = 0;
    for (const MetaItem& item : m_items) {
        const qreal labelWidth = std::min(labels.horizontalAdvance(item.label), widest);
        const qreal room = std::max<qreal>(0, widest - labelWidth - 6);
        const QString value = values.elidedText(mapOneLine(item.value), Qt::ElideRight, room);
        const qreal itemWidth = labelWidth + 6 + values.horizontalAdvance(value);
        if (x > 0 && x + itemWidth > width) {
            x = 0;
            y += lineHeight + 2;
        }
        placed.append({QRectF(x, y, labelWidth, lineHeight),
                       QRectF(x + labelWidth + 6, y, itemWidth - labelWidth - 6, lineHeight), value});
        x += itemWidth + 16;
    }
    return placed;
}

QStringList HomeMetaLine::shownItems() const
{
    QStringList shown;
    const QList<Placed>& placed = place(width());
    for (qsizetype i = 0; i < placed.size(); ++i) {
        shown.append(m_items[i].label + QLatin1Char(' ') + placed[i].valueText);
    }
    return shown;
}

int HomeMetaLine::heightForWidth(int width) const
{
    const QList<Placed>& placed = place(width);
    return placed.isEmpty() ? 0 : qCeil(placed.last().label.bottom());
}

QSize HomeMetaLine::sizeHint() const
{
    return {400, heightForWidth(400)};
}

void HomeMetaLine::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QList<Placed>& placed = place(width());
    const QFont labelFont = metaLabelFont(m_compact);
    const QFont valueFont = metaValueFont(m_compact);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        // Map frames repaint bands of the line; an item they miss would be laid out and shaped for nothing.
        if (!paintReaches(*event, placed[i].label.united(placed[i].value))) {
            continue;
        }
        painter.setFont(labelFont);
        painter.setPen(KorvColors::muted());
        painter.drawText(
            placed[i].label, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(labelFont).elidedText(m_items[i].label, Qt::ElideRight, placed[i].label.width()));
        painter.setFont(valueFont);
        painter.setPen(KorvColors::text2());
        painter.drawText(placed[i].value, Qt::AlignLeft | Qt::AlignVCenter, placed[i].valueText);
    }
}

// --- bar button

HomeBarButton::HomeBarButton(QWidget* parent)
    : QWidget(parent)
    , m_clock(new FrameClock(this, [this] { return m_options.busy; }))
{
    setObjectName(QStringLiteral("barButton"));
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::drawOutside(*this, 8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_clock, &FrameClock::ticked, this, [this] { update(QRect(0, 0, 20 + 13 + 4, height())); });
}

void HomeBarButton::setOptions(Options options)
{
    const bool resized =
        options.label != m_options.label || options.busy != m_options.busy || options.busyLabel != m_options.busyLabel;
    if (resized) {
        m_hint.reset();
    }
    m_options = std::move(options);
    m_clock->reconsider();
    Clickable::showCursor(*this, static_cast<bool>(m_options.onTap));
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize HomeBarButton::sizeHint() const
{
    if (!m_hint) {
        const qreal text = QFontMetricsF(barFont()).horizontalAdvance(this->text());
        m_hint = QSize(qCeil(20 + (m_options.busy ? 13 + 8 : 0) + text + 20), 38);
    }
    return *m_hint;
}

void HomeBarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal corner = 8;
    QColor textColour;
    if (m_options.danger) {
        const QColor danger = KorvColors::danger();
        painter.setPen(QPen(withAlpha(danger, 0.5), 1));
        painter.setBrush(withAlpha(danger, 0.12));
        textColour = danger;
    } else {
        painter.setPen(QPen(KorvColors::accent(), 1));
        painter.setBrush(m_tap.isPressed() ? KorvColors::accentLo() : KorvColors::accent());
        textColour = KorvColors::onAccent();
    }
    painter.drawRoundedRect(box, corner, corner);
    const QFont font = barFont();
    const QString label = text();
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(label);
    const qreal content = (m_options.busy ? 13 + 8 : 0) + textWidth;
    qreal x = std::max<qreal>(20, (width() - content) / 2);
    if (m_options.busy) {
        paintSpinner(painter, QPointF(x + 6.5, height() / 2.0), 13, m_clock->elapsed(), textColour, 2);
        x += 13 + 8;
    }
    painter.setFont(font);
    painter.setPen(textColour);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(label, Qt::ElideRight, std::max<qreal>(0, width() - x - 8)));
}

void HomeBarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_options.onTap) {
        m_tap.press();
        update();
    }
}

void HomeBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool tap = m_tap.release(rect().contains(event->position().toPoint()));
    update();
    if (tap && m_options.onTap) {
        const TapAction action = m_options.onTap;
        action();
    }
}

void HomeBarButton::keyPressEvent(QKeyEvent* event)
{
    if ((isPress(event) && !event->isAutoRepeat())) {
        if (m_options.onTap) {
            const TapAction action = m_options.onTap;
            action();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeBarButton::hideEvent(QHideEvent*)
{
    m_tap.cancel();
}

// --- server card

HomeServerCard::HomeServerCard(QWidget* parent)
    : QWidget(parent)
    , m_flag(new CountryFlagBox({.width = flagWidth, .height = flagHeight, .radius = 5}, this))
    , m_download(new SpeedTile({}, this))
    , m_upload(new SpeedTile({}, this))
    , m_tap(this)
{
    setObjectName(QStringLiteral("serverCard"));
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::drawOutside(*this, 12);
    m_flag->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_download->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_upload->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

HomeServerCard::~HomeServerCard() = default;

void HomeServerCard::setOnTap(TapAction onTap)
{
    m_onTap = onTap;
    m_tap.setAction(std::move(onTap));
}

void HomeServerCard::setValues(const Values& values)
{
    const std::optional<ServerConfig>& server = values.server;
    m_flag->setOptions({.code = server ? server->country() : QString(),
                        .name = server ? server->name() : QStringLiteral("—"),
                        .width = flagWidth,
                        .height = flagHeight,
                        .selected = false,
                        .radius = 5});
    const QString title = cardTitle(server);
    const QString subtitle = cardSubtitle(server, values.ping);
    if (title != m_title.source() || subtitle != m_subtitle.source() || values.ping != m_ping) {
        m_title.setText(title);
        m_subtitle.setText(subtitle);
        m_ping = values.ping;
        update();
    }
    const SpeedText down = formatSpeed(values.stats.downloadRate);
    const SpeedText up = formatSpeed(values.stats.uploadRate);
    m_download->setOptions({.label = QStringLiteral("Download"),
                            .value = down.number,
                            .unit = down.unit,
                            .icon = KorvIcons::arrowDownward,
                            .color = KorvColors::accent(),
                            .history = values.downHistory,
                            .fill = true});
    m_upload->setOptions({.label = QStringLiteral("Upload"),
                          .value = up.number,
                          .unit = up.unit,
                          .icon = KorvIcons::arrowUpward,
                          .color = KorvColors::upload(),
                          .history = values.upHistory,
                          .fill = true});
}

int HomeServerCard::heightForWidth(int) const
{
    const qreal texts = QFontMetricsF(cardTitleFont()).height() + 2 + QFontMetricsF(cardSubtitleFont()).height();
    return qCeil(cardPadY + std::max(flagHeight, texts) + 14 + m_download->sizeHint().height() + cardPadY);
}

void HomeServerCard::resizeEvent(QResizeEvent*)
{
    placeChildren();
}

void HomeServerCard::placeChildren()
{
    const qreal texts = QFontMetricsF(cardTitleFont()).height() + 2 + QFontMetricsF(cardSubtitleFont()).height();
    const qreal row = std::max(flagHeight, texts);
    m_flag->move(qRound(cardPadX), qRound(cardPadY + (row - flagHeight) / 2));
    const int tilesTop = qRound(cardPadY + row + 14);
    const int inner = std::max(0, width() - qRound(2 * cardPadX));
    const int tile = std::max(0, (inner - 10) / 2);
    const int tileHeight = m_download->sizeHint().height();
    m_download->setGeometry(qRound(cardPadX), tilesTop, tile, tileHeight);
    m_upload->setGeometry(qRound(cardPadX) + inner - tile, tilesTop, tile, tileHeight);
}

void HomeServerCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    paintHomePanel(painter, box);
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    m_tap.paint(painter, clip);
    const QFontMetricsF titleMetrics(cardTitleFont());
    const QFontMetricsF subtitleMetrics(cardSubtitleFont());
    const qreal texts = titleMetrics.height() + 2 + subtitleMetrics.height();
    const qreal row = std::max(flagHeight, texts);
    const qreal left = cardPadX + flagWidth + 12;
    const qreal dotRoom = m_ping ? 8 + 8 : 0;
    const qreal room = std::max<qreal>(0, width() - left - cardPadX - dotRoom);
    const qreal top = cardPadY + (row - texts) / 2;
    painter.setFont(cardTitleFont());
    painter.setPen(KorvColors::text());
    painter.drawText(QRectF(left, top, room, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_title.fitted(cardTitleFont(), room));
    painter.setFont(cardSubtitleFont());
    painter.setPen(KorvColors::muted());
    painter.drawText(QRectF(left, top + titleMetrics.height() + 2, room, subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_subtitle.fitted(cardSubtitleFont(), room));
    if (m_ping) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pingColour(m_ping));
        painter.drawEllipse(QPointF(width() - cardPadX - 4, cardPadY + row / 2), 4, 4);
    }
}

void HomeServerCard::mousePressEvent(QMouseEvent* event)
{
    m_tap.press(*event);
}

void HomeServerCard::mouseReleaseEvent(QMouseEvent* event)
{
    m_tap.release(*event);
}

void HomeServerCard::keyPressEvent(QKeyEvent* event)
{
    if ((isPress(event) && !event->isAutoRepeat()) && m_onTap) {
        const TapAction action = m_onTap;
        action();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeServerCard::hideEvent(QHideEvent*)
{
    m_tap.cancel();
}

// --- guard chip

HomeGuardChip::HomeGuardChip(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HomeGuardChip::setChip(const Chip& chip)
{
    if (chip.label == m_chip.label && chip.value == m_chip.value && chip.tone == m_chip.tone) {
        return;
    }
    const bool resized = chip.label != m_chip.label;
    m_chip = chip;
    setObjectName(QStringLiteral("guardChip"));
    // Values carry outside text (the timezone and exit details).
    setToolTip(plainToolTip(chip.label + QStringLiteral(" · ") + chip.value));
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize HomeGuardChip::sizeHint() const
{
    const QFontMetricsF metrics(chipFont());
    return {qCeil(8 + 11 + 5 + metrics.horizontalAdvance(m_chip.label) + 8), qCeil(4 + metrics.height() + 4)};
}

void HomeGuardChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = colourOf(roleOf(m_chip.tone));
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(colour, 0.28), 1));
    painter.setBrush(withAlpha(colour, 0.1));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    KorvIcons::paint(painter, QPointF(8 + 5.5, height() / 2.0), glyphOf(m_chip.tone), 11, colour);
    painter.setFont(chipFont());
    painter.setPen(colour);
    painter.drawText(QRectF(8 + 11 + 5, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, m_chip.label);
}

// --- security panel

HomeSecurityPanel::HomeSecurityPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("securityPanel"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<HomeGuardChip*> HomeSecurityPanel::chips() const
{
    return m_chips;
}

void HomeSecurityPanel::setValues(const QList<Chip>& chips, const Summary& summary)
{
    const bool reshaped = chips.size() != m_chips.size();
    while (m_chips.size() < chips.size()) {
        auto* chip = new HomeGuardChip(this);
        chip->show();
        m_chips.append(chip);
    }
    while (m_chips.size() > chips.size()) {
        delete m_chips.takeLast();
    }
    for (qsizetype i = 0; i < chips.size(); ++i) {
        m_chips[i]->setChip(chips[i]);
    }
    if (summary.text != m_summary.text || summary.role != m_summary.role || summary.leaking != m_summary.leaking) {
        m_summary = summary;
        m_summaryLine.setText(summary.text);
        update(QRect(0, 0, width(), securityTop + 20));
    }
    if (reshaped) {
        updateGeometry();
    }
    layOut(width(), true);
}

int HomeSecurityPanel::layOut(int width, bool apply) const
{
    const int headerHeight = qCeil(std::max(QFontMetricsF(securityFont()).height(), 14.0));
    const int inner = std::max(0, width - securityLeft - securityRight);
    int x = 0;
    int y = securityTop + headerHeight + 8;
    int lineHeight = 0;
    for (HomeGuardChip* chip : m_chips) {
        const QSize size = chip->sizeHint();
        if (x > 0 && x + size.width() > inner) {
            x = 0;
            y += lineHeight + chipGap;
            lineHeight = 0;
        }
        if (apply) {
            chip->setGeometry(securityLeft + x, y, std::min(size.width(), inner), size.height());
        }
        x += size.width() + chipGap;
        lineHeight = std::max(lineHeight, size.height());
    }
    return y + lineHeight + securityBottom;
}

int HomeSecurityPanel::heightForWidth(int width) const
{
    return layOut(width, false);
}

void HomeSecurityPanel::resizeEvent(QResizeEvent*)
{
    layOut(width(), true);
}

void HomeSecurityPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintHomePanel(painter, QRectF(rect()));
    const QFont caption = securityFont();
    const QFontMetricsF metrics(caption);
    const qreal headerHeight = std::max(metrics.height(), 14.0);
    const QString title = QStringLiteral("SECURITY");
    painter.setFont(caption);
    painter.setPen(KorvColors::muted());
    const QRectF header(securityLeft, securityTop, width() - securityLeft - securityRight, headerHeight);
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, title);
    const qreal left = header.left() + metrics.horizontalAdvance(title) + 8;
    const qreal glyphRoom = m_summary.leaking ? 14 + 6 : 0;
    const qreal room = std::max<qreal>(0, header.right() - left - glyphRoom);
    painter.setFont(summaryFont());
    painter.setPen(colourOf(m_summary.role));
    painter.drawText(QRectF(left, header.top(), room, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_summaryLine.fitted(summaryFont(), room));
    if (m_summary.leaking) {
        KorvIcons::paint(painter, QPointF(header.right() - 7, header.center().y()), KorvIcons::warning, 14,
                         KorvColors::danger());
    }
}
