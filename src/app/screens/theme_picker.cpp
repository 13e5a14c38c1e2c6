#include "screens/theme_picker.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "screens/settings_pages.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"

namespace {

constexpr int inner = 2;
constexpr int glyphPx = 15;
constexpr int padH = 10;
constexpr int padV = 6;
constexpr int segmentWidth = padH * 2 + glyphPx;
constexpr int segmentHeight = padV * 2 + glyphPx;
constexpr int fillMs = 160;

int indexOf(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::system:
        return 0;
    case AppThemeMode::light:
        return 1;
    case AppThemeMode::dark:
        return 2;
    }
    return 0;
}

char32_t glyphOf(int segment)
{
    static constexpr char32_t glyphs[] = {SettingsGlyph::brightnessAuto, SettingsGlyph::lightMode,
                                          SettingsGlyph::darkMode};
    return glyphs[segment];
}

QString tipOf(int segment)
{
    static const char* const tips[] = {"System", "Light", "Dark"};
    return QString::fromLatin1(tips[segment]);
}

} // namespace

ThemePicker::ThemePicker(AppThemeMode mode, std::function<void(AppThemeMode)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_onChanged(std::move(onChanged))
    , m_fill(indexOf(mode), fillMs)
    , m_focused(indexOf(mode))
{
    m_clock = new FrameClock(this, [this] { return m_fill.isRunning(m_clock->elapsed()); });
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!m_fill.isRunning(m_clock->elapsed())) {
            m_fill.settle();
            m_clock->reconsider();
        }
        update();
    });
    setObjectName(QStringLiteral("themePicker"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setFixedSize(sizeHint());
}

QSize ThemePicker::sizeHint() const
{
    return {inner * 2 + segmentWidth * 3, inner * 2 + segmentHeight};
}

QRect ThemePicker::segmentRect(AppThemeMode mode) const
{
    return {inner + indexOf(mode) * segmentWidth, inner, segmentWidth, segmentHeight};
}

qreal ThemePicker::fillPosition() const
{
    return inner + m_fill.value(m_clock->elapsed()) * segmentWidth;
}

void ThemePicker::setMode(AppThemeMode mode)
{
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    // A hidden picker's clock restarts at 0 when shown: the fill then stands where it belongs.
    if (!isVisible()) {
        m_fill = Transition(indexOf(mode), fillMs);
    } else {
        m_fill.setTarget(indexOf(mode), m_clock->elapsed());
        m_clock->reconsider();
    }
    updateCursor(segmentAt(mapFromGlobal(QCursor::pos())));
    update();
}

int ThemePicker::segmentAt(QPoint at) const
{
    for (int i = 0; i < 3; ++i) {
        if (segmentRect(modes[i]).contains(at)) {
            return i;
        }
    }
    return -1;
}

void ThemePicker::updateCursor(int segment)
{
    if (segment >= 0 && modes[segment] != m_mode) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void ThemePicker::choose(int segment)
{
    // The chosen segment takes no tap.
    if (segment < 0 || modes[segment] == m_mode || !m_onChanged) {
        return;
    }
    const auto onChanged = m_onChanged;
    onChanged(modes[segment]);
}

bool ThemePicker::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int segment = segmentAt(help->pos());
        if (segment >= 0) {
            QToolTip::showText(help->globalPos(), tipOf(segment), this, segmentRect(modes[segment]));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

bool ThemePicker::focusNextPrevChild(bool next)
{
    // Tab moves through the segments before it leaves the picker.
    if (hasFocus() && (next ? m_focused < 2 : m_focused > 0)) {
        m_focused += next ? 1 : -1;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void ThemePicker::focusInEvent(QFocusEvent* event)
{
    // Tab enters at the first segment, Shift+Tab at the last; each further press moves on inside first.
    if (event->reason() == Qt::TabFocusReason) {
        m_focused = 0;
    } else if (event->reason() == Qt::BacktabFocusReason) {
        m_focused = 2;
    }
    update();
    QWidget::focusInEvent(event);
}

void ThemePicker::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void ThemePicker::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(m_focused);
        return;
    case Qt::Key_Left:
        m_focused = std::max(0, m_focused - 1);
        update();
        return;
    case Qt::Key_Right:
        m_focused = std::min(2, m_focused + 1);
        update();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ThemePicker::mouseMoveEvent(QMouseEvent* event)
{
    updateCursor(segmentAt(event->position().toPoint()));
}

void ThemePicker::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

void ThemePicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = segmentAt(event->position().toPoint());
    }
}

void ThemePicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int pressed = m_pressed;
    m_pressed = -1;
    if (pressed >= 0 && pressed == segmentAt(event->position().toPoint())) {
        choose(pressed);
    }
}

void ThemePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(KorvColors::borderSoft(), 1));
    painter.setBrush(KorvColors::surface2());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const QRectF fill(fillPosition(), inner, segmentWidth, segmentHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::accentTint());
    painter.drawRoundedRect(fill, fill.height() / 2, fill.height() / 2);
    for (int i = 0; i < 3; ++i) {
        const QRectF box = segmentRect(modes[i]);
        const bool chosen = modes[i] == m_mode;
        KorvIcons::paint(painter, box.center(), glyphOf(i), glyphPx,
                         chosen ? KorvColors::accent() : KorvColors::muted());
        if (FocusRing::shows(*this) && i == m_focused) {
            FocusRing::paintWithin(painter, box, box.height() / 2);
            painter.setPen(Qt::NoPen);
        }
    }
}
