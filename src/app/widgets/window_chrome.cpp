#include "widgets/window_chrome.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"

namespace {

constexpr int buttonTransitionMs = 140;
constexpr int glyphSwapMs = 180;
constexpr int dotTransitionMs = 220;
constexpr qreal glyphSize = 11;

int clockNow(const FrameClock* clock)
{
    // A stopped clock restarts from 0.
    return clock->state() == QAbstractAnimation::Running ? clock->elapsed() : 0;
}

} // namespace

void paintWindowGlyph(QPainter& painter, const QRectF& rect, WindowGlyph glyph, const QColor& colour)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    const QPointF o = rect.topLeft();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case WindowGlyph::minimise:
        painter.drawLine(o + QPointF(0, h / 2), o + QPointF(w, h / 2));
        break;
    case WindowGlyph::maximise:
        painter.drawRect(QRectF(o + QPointF(0.5, 0.5), o + QPointF(w - 0.5, h - 0.5)));
        break;
    case WindowGlyph::restore: {
        painter.drawRect(QRectF(o + QPointF(0.5, 2.5), o + QPointF(w - 2.5, h - 0.5)));
        const QPointF behind[] = {o + QPointF(2.5, 2), o + QPointF(2.5, 0.5), o + QPointF(w - 0.5, 0.5),
                                  o + QPointF(w - 0.5, h - 3)};
        painter.drawPolyline(behind, 4);
        break;
    }
    case WindowGlyph::close:
        painter.drawLine(o, o + QPointF(w, h));
        painter.drawLine(o + QPointF(w, 0), o + QPointF(0, h));
        break;
    }
    painter.restore();
}

WindowButton::WindowButton(WindowGlyph glyph, bool isClose, const QString& toolTip, std::function<void()> action,
                           QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_previousGlyph(glyph)
    , m_isClose(isClose)
    , m_action(std::move(action))
    , m_clock(new FrameClock(this, [this] { return isAnimating(); }))
    , m_backgroundAlpha(0, buttonTransitionMs)
    , m_opacity(0.72, buttonTransitionMs)
    , m_scale(1, buttonTransitionMs)
    , m_swap(1, glyphSwapMs)
{
    setFixedSize(46, 40);
    setCursor(Qt::PointingHandCursor);
    setToolTip(toolTip);
    setAttribute(Qt::WA_Hover);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!isAnimating()) {
            m_clock->reconsider();
        }
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_backgroundAlpha.settle();
            m_opacity.settle();
            m_scale.settle();
            m_swap.settle();
        }
    });
}

bool WindowButton::isAnimating() const
{
    const int now = clockNow(m_clock);
    return m_backgroundAlpha.isRunning(now) || m_opacity.isRunning(now) || m_scale.isRunning(now)
        || m_swap.isRunning(now);
}

qreal WindowButton::targetBackgroundAlpha() const
{
    if (!m_hovered) {
        return 0;
    }
    if (m_pressed) {
        return 0.85;
    }
    return m_isClose ? 1 : 0.1;
}

void WindowButton::setState(bool hovered, bool pressed)
{
    m_hovered = hovered;
    m_pressed = pressed;
    const int now = clockNow(m_clock);
    m_backgroundAlpha.setTarget(targetBackgroundAlpha(), now);
    m_opacity.setTarget(hovered ? 1 : 0.72, now);
    m_scale.setTarget(pressed ? 0.82 : 1, now);
    m_clock->reconsider();
    update();
}

void WindowButton::setGlyph(WindowGlyph glyph)
{
    if (glyph == m_glyph) {
        return;
    }
    m_previousGlyph = m_glyph;
    m_glyph = glyph;
    const int now = clockNow(m_clock);
    m_swap = Transition(0, glyphSwapMs);
    m_swap.setTarget(1, now);
    m_clock->reconsider();
    update();
}

void WindowButton::cancelPress()
{
    if (m_pressed) {
        setState(m_hovered, false);
    }
}

void WindowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int now = m_clock->elapsed();
    // Setting the alpha replaces the base colour's own: a pressed tint is 0.85, not 0.1 x 0.85.
    QColor background = m_isClose ? KorvColors::danger() : KorvColors::tint(0.1);
    background.setAlphaF(std::clamp<qreal>(m_backgroundAlpha.value(now), 0, 1));
    painter.fillRect(rect(), background);

    const QColor colour = m_isClose && m_hovered ? QColor(Qt::white) : KorvColors::text2();
    const qreal opacity = m_opacity.value(now);
    const qreal scale = m_scale.value(now);
    const qreal swap = m_swap.value(now);
    const QPointF centre = QRectF(rect()).center();
    const auto draw = [&](WindowGlyph glyph, qreal glyphScale, qreal glyphOpacity) {
        if (glyphScale <= 0 || glyphOpacity <= 0) {
            return;
        }
        painter.save();
        painter.setOpacity(opacity * glyphOpacity);
        painter.translate(centre);
        painter.scale(scale * glyphScale, scale * glyphScale);
        paintWindowGlyph(painter, QRectF(-glyphSize / 2, -glyphSize / 2, glyphSize, glyphSize), glyph, colour);
        painter.restore();
    };
    if (swap < 1) {
        draw(m_previousGlyph, 1 - swap, 1 - swap);
    }
    draw(m_glyph, swap, swap);
}

void WindowButton::enterEvent(QEnterEvent* event)
{
    setState(true, m_pressed);
    QWidget::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event)
{
    setState(false, false);
    QWidget::leaveEvent(event);
}

void WindowButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setState(true, true);
    }
}

void WindowButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Qt delivers the release to the pressed widget even outside it: only a release inside is a tap.
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    setState(rect().contains(event->position().toPoint()), false);
    if (tap && m_action) {
        m_action();
    }
}

void WindowButton::hideEvent(QHideEvent* event)
{
    setState(false, false);
    QWidget::hideEvent(event);
}

namespace {

constexpr int barHeight = 40;

QFont titleFont()
{
    return KorvText::ui(12.5, {.weight = 600}).font;
}

QFont statusFont()
{
    return KorvText::ui(11.5).font;
}

} // namespace

KorvTitleBar::KorvTitleBar(WindowManager& windowManager, const QString& title, const QString& status, bool connected,
                           QWidget* parent)
    : QWidget(parent)
    , m_windowManager(windowManager)
    , m_title(title)
    , m_status(status)
    , m_connected(connected)
    , m_mark(new KorvMark(18, this))
    , m_minimise(new WindowButton(
          WindowGlyph::minimise, false, QStringLiteral("Minimise"), [this] { m_windowManager.minimize(); }, this))
    , m_maximise(new WindowButton(
          WindowGlyph::maximise, false, QStringLiteral("Maximise"), [this] { toggleMaximised(); }, this))
    , m_close(new WindowButton(
          WindowGlyph::close, true, QStringLiteral("Close"), [this] { m_windowManager.close(); }, this))
    , m_clock(new FrameClock(this, [this] { return m_dot.isRunning(clockNow(m_clock)); }))
    , m_dot(connected ? 1 : 0, dotTransitionMs, Transition::Easing::linear)
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_minimise->setObjectName(QStringLiteral("minimiseButton"));
    m_maximise->setObjectName(QStringLiteral("maximiseButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    // The mark does not take the pointer: presses on it belong to the move area.
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* watched : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_minimise),
                             static_cast<QWidget*>(m_maximise), static_cast<QWidget*>(m_close)}) {
        watched->installEventFilter(this);
    }
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!m_dot.isRunning(m_clock->elapsed())) {
            m_clock->reconsider();
        }
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_dot.settle();
        }
    });
}

KorvTitleBar::~KorvTitleBar()
{
    listen(false);
}

void KorvTitleBar::listen(bool on)
{
    if (on == m_listening) {
        return;
    }
    m_listening = on;
    if (on) {
        m_windowManager.addListener(this);
    } else {
        m_windowManager.removeListener(this);
    }
}

void KorvTitleBar::setStatus(const QString& status, bool connected)
{
    // Set on every change of the state, statistics included: the same status repaints nothing.
    if (status == m_status.source() && connected == m_connected) {
        return;
    }
    m_status.setText(status);
    m_connected = connected;
    m_dot.setTarget(connected ? 1 : 0, clockNow(m_clock));
    m_clock->reconsider();
    update();
}

QColor KorvTitleBar::dotColour() const
{
    const qreal t = m_dot.value(m_clock->elapsed());
    const QColor from = KorvColors::muted();
    const QColor to = KorvColors::accent();
    const auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()));
}

void KorvTitleBar::refresh()
{
    // The window manager answers at once, so an answer always reflects the window's latest state.
    const bool maximised = m_windowManager.isMaximized();
    if (maximised == m_maximised) {
        return;
    }
    m_maximised = maximised;
    m_maximise->setGlyph(maximised ? WindowGlyph::restore : WindowGlyph::maximise);
    m_maximise->setToolTip(maximised ? QStringLiteral("Restore") : QStringLiteral("Maximise"));
}

void KorvTitleBar::toggleMaximised()
{
    // Decided from the window's state now, not from what the bar last heard.
    if (m_windowManager.isMaximized()) {
        m_windowManager.unmaximize();
    } else {
        m_windowManager.maximize();
    }
}

void KorvTitleBar::showEvent(QShowEvent* event)
{
    listen(true);
    refresh();
    QWidget::showEvent(event);
}

void KorvTitleBar::hideEvent(QHideEvent* event)
{
    listen(false);
    QWidget::hideEvent(event);
}

void KorvTitleBar::resizeEvent(QResizeEvent* event)
{
    m_mark->move(14, (barHeight - m_mark->height()) / 2);
    m_close->move(width() - 46, 0);
    m_maximise->move(width() - 2 * 46, 0);
    m_minimise->move(width() - 3 * 46, 0);
    QWidget::resizeEvent(event);
}

bool KorvTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressAt = mouse->globalPosition().toPoint();
            m_moveStarted = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressAt && !m_moveStarted && (mouse->buttons() & Qt::LeftButton)
            && (mouse->globalPosition().toPoint() - *m_pressAt).manhattanLength()
                >= QApplication::startDragDistance()) {
            m_moveStarted = true;
            for (WindowButton* button : {m_minimise, m_maximise, m_close}) {
                button->cancelPress();
            }
            m_windowManager.startSystemMove();
            // The system owns the pointer now: no release follows.
            m_pressAt.reset();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressAt.reset();
        break;
    case QEvent::MouseButtonDblClick:
        // A double click on a button is two clicks of that button, never also a maximise.
        if (watched == this && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            toggleMaximised();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void KorvTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), KorvColors::surface());
    painter.fillRect(QRectF(0, height() - 1, width(), 1), KorvColors::borderSoft());

    const qreal cy = barHeight / 2.0;
    const qreal buttonsLeft = width() - 3 * 46;
    qreal x = 14 + 18 + 10;
    const QFont title = titleFont();
    const QFontMetricsF titleMetrics(title);
    const QString titleShown = m_title.fitted(title, std::max<qreal>(0, buttonsLeft - x));
    painter.setFont(title);
    painter.setPen(KorvColors::text2());
    painter.drawText(QPointF(x, cy - titleMetrics.height() / 2 + titleMetrics.ascent()), titleShown);
    x += titleMetrics.horizontalAdvance(titleShown) + 8;

    if (m_status.source().isEmpty()) {
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour());
    painter.drawEllipse(QPointF(x + 3, cy), 3, 3);
    x += 6 + 6;

    const QFont status = statusFont();
    const QFontMetricsF statusMetrics(status);
    painter.setFont(status);
    painter.setPen(KorvColors::muted());
    painter.drawText(QPointF(x, cy - statusMetrics.height() / 2 + statusMetrics.ascent()),
                     m_status.fitted(status, std::max<qreal>(0, buttonsLeft - x)));
}

TitledStage::TitledStage(WindowManager& windowManager, QWidget* page, QWidget* parent)
    : QWidget(parent)
    , m_bar(new KorvTitleBar(windowManager, QStringLiteral("Korvandish"), QString(), false, this))
    , m_page(page)
{
    setObjectName(QStringLiteral("titledStage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    page->setParent(this);
    column->addWidget(page, 1);
}
