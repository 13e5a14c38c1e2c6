#include "screens/home_connect_button.h"

#include <cmath>

#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int fadeMs = 200;
constexpr int glowMs = 260;
constexpr qreal radius = 12;
constexpr qreal glowBlur = 24;
constexpr qreal glowDrop = 6;

QFont labelFont()
{
    return KorvText::ui(14, {.weight = 600}).font;
}

} // namespace

// The accent glow below the button, painted past it so the button keeps its size.
class HomeConnectButton::Glow : public QGraphicsEffect
{
public:
    explicit Glow(HomeConnectButton* button)
        : QGraphicsEffect(button)
        , m_button(button)
    { }
    QRectF boundingRectFor(const QRectF& rect) const override
    {
        const qreal reach = std::ceil(SoftShadow::reach(glowBlur));
        return rect.adjusted(-reach, -reach + glowDrop, reach, reach + glowDrop);
    }

protected:
    void draw(QPainter* painter) override
    {
        const qreal glow = m_button->glow();
        if (glow > 0) {
            const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
            SoftShadow::paintRoundedRect(*painter, box.translated(0, glowDrop), radius, glowBlur,
                                         withAlpha(KorvColors::accent(), 0.28 * glow));
        }
        drawSource(painter);
    }

private:
    HomeConnectButton* m_button;
};

HomeConnectButton::HomeConnectButton(const ConnectLook& look, std::function<void()> onPress, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
    , m_previous(look)
    , m_onPress(std::move(onPress))
    , m_clock(new FrameClock(this, [this] { return moves(); }))
    , m_fade(1, fadeMs, Transition::Easing::linear)
    , m_glow(look.glow ? 1 : 0, glowMs)
{
    setObjectName(QStringLiteral("connectButton"));
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setCursor(look.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setGraphicsEffect(new Glow(this));
    FocusRing::drawOutside(*this, radius);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!moves()) {
            m_clock->reconsider();
        }
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_fade.settle();
            m_glow.settle();
        }
    });
}

HomeConnectButton::~HomeConnectButton()
{
    // The effect reads this button while it goes.
    setGraphicsEffect(nullptr);
}

int HomeConnectButton::now() const
{
    return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
}

bool HomeConnectButton::moves() const
{
    const int at = now();
    return m_look.mark == ConnectLook::Mark::spinner || m_fade.isRunning(at) || m_glow.isRunning(at);
}

qreal HomeConnectButton::glow() const
{
    return std::clamp<qreal>(m_glow.value(m_clock->elapsed()), 0, 1);
}

void HomeConnectButton::setLook(const ConnectLook& look)
{
    if (look == m_look) {
        return;
    }
    m_previous = m_look;
    m_look = look;
    const int at = now();
    m_fade = Transition(0, fadeMs, Transition::Easing::linear);
    m_fade.setTarget(1, at);
    m_glow.setTarget(look.glow ? 1 : 0, at);
    setCursor(look.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_clock->reconsider();
    if (m_clock->state() != QAbstractAnimation::Running) {
        m_fade.settle();
        m_glow.settle();
    }
    update();
}

void HomeConnectButton::paintLook(QPainter& painter, const ConnectLook& look, qreal opacity) const
{
    if (opacity <= 0) {
        return;
    }
    painter.save();
    painter.setOpacity(opacity);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal corner = radius - 0.5;
    QColor text;
    switch (look.fill) {
    case ConnectLook::Fill::accent:
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_pressed ? KorvColors::accentDeep() : KorvColors::accent());
        text = KorvColors::onAccent();
        break;
    case ConnectLook::Fill::danger:
        painter.setPen(QPen(withAlpha(KorvColors::danger(), 0.35), 1));
        painter.setBrush(withAlpha(KorvColors::danger(), m_pressed ? 0.24 : 0.16));
        text = KorvColors::danger();
        break;
    case ConnectLook::Fill::disabled:
        painter.setPen(Qt::NoPen);
        painter.setBrush(KorvColors::surface2());
        text = KorvColors::muted();
        break;
    }
    painter.drawRoundedRect(box, corner, corner);

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal labelWidth = std::min<qreal>(metrics.horizontalAdvance(look.label), width() - 60);
    const qreal markSize = 17;
    const qreal total = markSize + 10 + labelWidth;
    const qreal left = (width() - total) / 2;
    const QPointF markCentre(left + markSize / 2, height() / 2.0);
    switch (look.mark) {
    case ConnectLook::Mark::spinner:
        paintSpinner(painter, markCentre, markSize, m_clock->elapsed(), text);
        break;
    case ConnectLook::Mark::power:
        KorvIcons::paint(painter, markCentre, KorvIcons::powerSettingsNew, markSize, text);
        break;
    case ConnectLook::Mark::bolt:
        KorvIcons::paint(painter, markCentre, KorvIcons::bolt, markSize, text);
        break;
    }
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(QRectF(left + markSize + 10, 0, std::max<qreal>(0, labelWidth + 1), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(look.label, Qt::ElideRight, labelWidth + 1));
    painter.restore();
}

void HomeConnectButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal t = std::clamp<qreal>(m_fade.value(m_clock->elapsed()), 0, 1);
    // Settled, the face is a kept picture: the orb's frames repaint the button from beneath on every frame.
    if (t >= 1 && m_look.mark != ConnectLook::Mark::spinner) {
        m_settled.paint(painter, *this, {m_look, m_pressed}, [&](QPainter& into) { paintFace(into, 1); });
        return;
    }
    paintFace(painter, t);
}

void HomeConnectButton::paintFace(QPainter& painter, qreal t) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (t < 1) {
        paintLook(painter, m_previous, 1 - t);
    }
    paintLook(painter, m_look, t);
}

void HomeConnectButton::press()
{
    if (m_look.enabled && m_onPress) {
        const std::function<void()> action = m_onPress;
        action();
    }
}

void HomeConnectButton::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && m_look.enabled;
    update();
}

void HomeConnectButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (tap) {
        press();
    }
}

void HomeConnectButton::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && !event->isAutoRepeat()) {
        press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeConnectButton::focusInEvent(QFocusEvent*)
{
    update();
}

void HomeConnectButton::focusOutEvent(QFocusEvent*)
{
    update();
}

void HomeConnectButton::hideEvent(QHideEvent* event)
{
    m_pressed = false;
    QWidget::hideEvent(event);
}
