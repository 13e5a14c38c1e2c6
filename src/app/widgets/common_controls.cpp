#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/box_shadow_effect.h"
#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int switchSlideMs = 180;
constexpr int sheenPeriodMs = 2600;
constexpr int pulseLegMs = 2200;
// The pill's glow per leg: a step grows it by an eighth of a pixel. Its gradient repeats, so Qt keeps its colours.
constexpr int glowSteps = 32;

} // namespace

KorvSwitch::KorvSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_clock(new FrameClock(this, [this] { return m_sliding; }))
{
    setFixedSize(40, 23);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (m_sliding && progress() >= 1) {
            m_sliding = false;
            m_clock->reconsider();
        }
        update();
    });
}

void KorvSwitch::setValue(bool value)
{
    if (value == m_value) {
        return;
    }
    m_from = knobPosition();
    m_value = value;
    // A switch not on screen (a page syncing before it is shown) takes its value at once: a slide nobody saw
    // would play when it appears.
    m_sliding = isVisible();
    // A slide starts at the clock's current time; a stopped clock starts from 0 when shown.
    m_clock->reconsider();
    m_startedAt = m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
    update();
}

qreal KorvSwitch::progress() const
{
    if (!m_sliding) {
        return 1;
    }
    return std::clamp(static_cast<qreal>(m_clock->elapsed() - m_startedAt) / switchSlideMs, 0.0, 1.0);
}

qreal KorvSwitch::knobPosition() const
{
    const qreal target = m_value ? 1 : 0;
    const qreal eased = 1 - std::pow(1 - progress(), 3);
    return m_from + (target - m_from) * eased;
}

void KorvSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal t = progress();
    const qreal position = knobPosition();
    // The track's colour moves linearly, the knob on an ease-out curve.
    const qreal colourAt = m_value ? m_from + (1 - m_from) * t : m_from * (1 - t);
    paint(painter, QPointF(0, 0), position, colourAt);
}

void KorvSwitch::paint(QPainter& painter, QPointF topLeft, qreal position, qreal colourAt)
{
    const QRectF track(topLeft, QSizeF(40, 23));
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(KorvColors::tint(0.1), KorvColors::accent(), colourAt));
    painter.drawRoundedRect(track, 11.5, 11.5);
    const qreal knobX = topLeft.x() + 2.5 + position * (40 - 5 - 18);
    painter.setBrush(mix(KorvColors::onIdle(), KorvColors::onAccent(), colourAt));
    painter.drawEllipse(QRectF(knobX, topLeft.y() + 2.5, 18, 18));
}

void KorvSwitch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_tap.press();
    }
}

void KorvSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_tap.release(rect().contains(event->position().toPoint()))
        && m_onChanged) {
        m_onChanged(!m_value);
    }
}

void KorvSwitch::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event)) {
        // A held key flips once, not at the repeat rate.
        if (!event->isAutoRepeat() && m_onChanged) {
            m_onChanged(!m_value);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void KorvSwitch::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    QWidget::hideEvent(event);
}

KorvMark::KorvMark(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    const int edge = static_cast<int>(std::ceil(size));
    setFixedSize(edge, edge);
    setGraphicsEffect(new BoxShadowEffect(
        [size] {
            return BoxShadowEffect::Look{withAlpha(KorvColors::accent(), 0.35), 0.5 * size, 0.3 * size};
        },
        this));
}

QSize KorvMark::sizeHint() const
{
    const int edge = static_cast<int>(std::ceil(m_size));
    return {edge, edge};
}

void KorvMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, m_size, m_size);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, KorvColors::accentHi());
    gradient.setColorAt(1, KorvColors::accentLo());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(box, 0.3 * m_size, 0.3 * m_size);
    KorvIcons::paint(painter, box.center(), KorvIcons::shield, 0.58 * m_size, KorvColors::onAccent());
}

namespace {

constexpr qreal buttonRadius = 11;
constexpr qreal buttonPad = 12;

QFont buttonFont()
{
    return KorvText::ui(13.5, {.weight = 600}).font;
}

QColor buttonFill(bool danger)
{
    return danger ? KorvColors::danger() : KorvColors::accent();
}

} // namespace

PrimaryActionButton::PrimaryActionButton(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_clock(new FrameClock(this, [this] { return m_options.busy || sheenShown(); }))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qRound(m_options.height));
    setFocusPolicy(Qt::StrongFocus);
    connect(m_clock, &FrameClock::ticked, this, qOverload<>(&QWidget::update));
    setGraphicsEffect(new BoxShadowEffect(
        [this] {
            return BoxShadowEffect::Look{withAlpha(buttonFill(m_options.danger), 0.35), 22, buttonRadius};
        },
        this));
    FocusRing::drawOutside(*this, buttonRadius);
    apply();
}

PrimaryActionButton::~PrimaryActionButton()
{
    // The shadow asks this button for its colour: it goes first.
    setGraphicsEffect(nullptr);
}

void PrimaryActionButton::setOptions(Options options)
{
    m_options = std::move(options);
    setFixedHeight(qRound(m_options.height));
    apply();
}

void PrimaryActionButton::apply()
{
    if (isCancellable()) {
        m_text.setText(m_options.busyLabel + QStringLiteral("  \u00B7  Tap to cancel"));
    } else {
        m_text.setText(m_options.busy ? m_options.busyLabel : m_options.label);
    }
    Clickable::showCursor(*this, !m_options.busy || isCancellable());
    m_clock->reconsider();
    update();
}

bool PrimaryActionButton::isCancellable() const
{
    return m_options.busy && m_options.onCancel;
}

bool PrimaryActionButton::sheenShown() const
{
    return !m_options.danger && !m_clock->motionReduced();
}

TapAction PrimaryActionButton::action() const
{
    if (isCancellable()) {
        return m_options.onCancel;
    }
    return m_options.busy ? TapAction() : m_options.onTap;
}

QSize PrimaryActionButton::sizeHint() const
{
    return {320, qRound(m_options.height)};
}

QString PrimaryActionButton::text() const
{
    qreal icons = 16 + 8;
    if (isCancellable()) {
        icons = 14 + 8 + 15 + 8;
    } else if (m_options.busy) {
        icons = 14 + 8;
    }
    return m_text.fitted(buttonFont(), std::max<qreal>(0, width() - 2 * buttonPad - icons));
}

void PrimaryActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, buttonRadius, buttonRadius);
    painter.fillPath(shape, buttonFill(m_options.danger));

    const int ms = m_clock->elapsed();
    if (sheenShown()) {
        const qreal t = static_cast<qreal>(ms % sheenPeriodMs) / sheenPeriodMs;
        const qreal alignment = 5.2 * t - 2.6;
        const qreal band = 0.38 * box.width();
        const qreal left = (alignment + 1) / 2 * (box.width() - band);
        QLinearGradient gradient(left, 0, left + band, 0);
        gradient.setColorAt(0, KorvColors::tint(0));
        gradient.setColorAt(0.5, withAlpha(Qt::white, m_options.busy ? 0.5 : 0.32));
        gradient.setColorAt(1, KorvColors::tint(0));
        // Qt's clip is not anti-aliased: the band is cut to the corners as a shape.
        QPainterPath sweep;
        sweep.addRect(QRectF(left, 0, band, box.height()));
        painter.fillPath(shape.intersected(sweep), gradient);
    }

    const QFont font = buttonFont();
    const QFontMetricsF metrics(font);
    const QString shown = text();
    const bool cancellable = isCancellable();
    const qreal lead = m_options.busy ? 14 : 16;
    const qreal group = lead + (cancellable ? 8 + 15 : 0) + 8 + metrics.horizontalAdvance(shown);
    qreal x = std::max(buttonPad, (box.width() - group) / 2);
    const qreal cy = box.height() / 2;
    const QColor on = KorvColors::onAccent();
    if (m_options.busy) {
        paintSpinner(painter, QPointF(x + 7, cy), 14, ms, on);
    } else {
        KorvIcons::paint(painter, QPointF(x + 8, cy), KorvIcons::powerSettingsNew, 16, on);
    }
    x += lead;
    if (cancellable) {
        KorvIcons::paint(painter, QPointF(x + 8 + 7.5, cy), KorvIcons::close, 15, on);
        x += 8 + 15;
    }
    x += 8;
    painter.setFont(font);
    painter.setPen(on);
    painter.drawText(QPointF(x, cy - metrics.height() / 2 + metrics.ascent()), shown);
}

void PrimaryActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_tap.press();
    }
}

void PrimaryActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_tap.release(rect().contains(event->position().toPoint()))) {
        return;
    }
    if (const TapAction run = action()) {
        run();
    }
}

void PrimaryActionButton::keyPressEvent(QKeyEvent* event)
{
    if (!isPress(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (const TapAction run = action(); run && !event->isAutoRepeat()) {
        run();
    }
}

void PrimaryActionButton::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    QWidget::hideEvent(event);
}

namespace {

QFont pillFont()
{
    return KorvText::ui(11, {.letterSpacing = 1.0, .weight = 700}).font;
}

} // namespace

StatusPill::StatusPill(const QString& label, const QColor& color, bool pulse, char32_t icon, QWidget* parent)
    : QWidget(parent)
    , m_label(label.toUpper())
    , m_color(color)
    , m_pulse(pulse)
    , m_icon(icon)
    , m_clock(new FrameClock(this, [this] { return m_pulse && !m_icon && !m_clock->motionReduced(); }))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only the dot pulses: a frame repaints its square, and so less of the card and page beneath the pill; and only
    // when the glow's step changed.
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (glowStep() != m_paintedStep) {
            update(dotArea());
        }
    });
}

QPointF StatusPill::dotCentre() const
{
    return {13 + 3, height() / 2.0};
}

QRect StatusPill::dotArea() const
{
    const qreal reach = 3 + 4 + SoftShadow::reach(2) + 1;
    const QPointF centre = dotCentre();
    return QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect() & rect();
}

void StatusPill::setLook(const QString& label, const QColor& color, bool pulse, char32_t icon)
{
    const QString upper = label.toUpper();
    // Pages set every value on each sync; an unchanged look repaints nothing.
    if (upper == m_label.source() && color == m_color && pulse == m_pulse && icon == m_icon) {
        return;
    }
    m_label.setText(upper);
    m_color = color;
    m_pulse = pulse;
    m_icon = icon;
    m_clock->reconsider();
    updateGeometry();
    update();
}

qreal StatusPill::pulsePhase() const
{
    if (!m_pulse || m_icon || m_clock->motionReduced()) {
        return 0;
    }
    const int at = m_clock->elapsed() % (2 * pulseLegMs);
    return at < pulseLegMs ? static_cast<qreal>(at) / pulseLegMs : 2 - static_cast<qreal>(at) / pulseLegMs;
}

int StatusPill::glowStep() const
{
    return static_cast<int>(std::round(pulsePhase() * glowSteps));
}

QSize StatusPill::sizeHint() const
{
    const QFontMetricsF metrics(pillFont());
    const qreal lead = m_icon ? 12 + 6 : 6 + 7;
    return {static_cast<int>(std::ceil(13 + lead + metrics.horizontalAdvance(m_label.source()) + 13)),
            preferredHeight()};
}

int StatusPill::preferredHeight()
{
    return static_cast<int>(std::ceil(6 + QFontMetricsF(pillFont()).height() + 6));
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(m_color, 0.16));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const qreal cy = box.height() / 2;
    qreal x = 13;
    if (m_icon) {
        KorvIcons::paint(painter, QPointF(x + 6, cy), m_icon, 12, m_color);
        x += 12 + 6;
    } else {
        const QPointF centre = dotCentre();
        if (m_pulse) {
            m_paintedStep = glowStep();
            const qreal t = static_cast<qreal>(m_paintedStep) / glowSteps;
            SoftShadow::paintCircle(painter, centre, 3 + 4 * t, 2, withAlpha(m_color, (1 - t) * 0.5));
        }
        painter.setBrush(m_color);
        painter.drawEllipse(centre, 3, 3);
        x += 6 + 7;
    }
    // The label is kept: the pulse, and whatever animates beneath the pill, repaint it on every frame.
    const QFont font = pillFont();
    const QString label = m_label.fitted(font, std::max<qreal>(0, box.width() - x - 13));
    m_labelPicture.paint(painter, *this, {label, m_color, x}, [&](QPainter& into) {
        const QFontMetricsF metrics(font);
        into.setFont(font);
        into.setPen(m_color);
        into.drawText(QPointF(x, cy - metrics.height() / 2 + metrics.ascent()), label);
    });
}
