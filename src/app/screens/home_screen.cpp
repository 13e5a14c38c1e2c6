#include "screens/home_screen.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "screens/home_detailed.h"
#include "screens/shell.h"
#include "screens/simple_home.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/host_services.h"
#include "widgets/icons.h"
#include "widgets/transition.h"
#include "widgets/view_action.h"

namespace {

constexpr int barHeight = 20;
constexpr int bodyTop = 6 + barHeight + 8;
constexpr int sides = 16;
constexpr int highlightMs = 160;

QFont segmentFont()
{
    return KorvText::ui(10.5, {.weight = 600}).font;
}

struct Segment
{
    char32_t icon;
    QString label;
};

const Segment segments[] = {{KorvIcons::dashboard, QStringLiteral("Detailed")},
                            {KorvIcons::radioButtonUnchecked, QStringLiteral("Simple")}};

} // namespace

// The pill with "Detailed" and "Simple": the current one is tinted accent and does nothing; the other switches.
// Tab reaches it; Space or Enter switches to the other mode.
class HomeScreen::ViewModeBar : public QWidget
{
public:
    ViewModeBar(bool detailed, std::function<void()> onSwitch, QWidget* parent)
        : QWidget(parent)
        , m_detailed(detailed)
        , m_onSwitch(std::move(onSwitch))
        , m_clock(new FrameClock(this, [this] { return m_highlight.isRunning(now()); }))
        , m_highlight(detailed ? 0 : 1, highlightMs)
    {
        setObjectName(QStringLiteral("viewModeBar"));
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(sizeHint());
        FocusRing::drawOutside(*this, height() / 2.0);
        setMouseTracking(true);
        connect(m_clock, &FrameClock::ticked, this, [this] {
            if (!m_highlight.isRunning(m_clock->elapsed())) {
                m_clock->reconsider();
            }
            update();
        });
        connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
            if (state == QAbstractAnimation::Stopped) {
                m_highlight.settle();
            }
        });
    }
    void setDetailed(bool detailed)
    {
        if (detailed == m_detailed) {
            return;
        }
        m_detailed = detailed;
        m_highlight.setTarget(detailed ? 0 : 1, now());
        m_clock->reconsider();
        if (m_clock->state() != QAbstractAnimation::Running) {
            m_highlight.settle();
        }
        update();
    }
    // The segment's box, 0 "Detailed", 1 "Simple".
    QRect segmentRect(int index) const
    {
        const int half = width() / 2;
        return index == 0 ? QRect(0, 0, half, height()) : QRect(half, 0, width() - half, height());
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(segmentFont());
        qreal widest = 0;
        for (const Segment& segment : segments) {
            widest = std::max(widest, metrics.horizontalAdvance(segment.label));
        }
        return {2 * qCeil(10 + 12 + 5 + widest + 10), barHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(KorvColors::surface());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const qreal t = std::clamp<qreal>(m_highlight.value(m_clock->elapsed()), 0, 1);
        const qreal half = width() / 2.0;
        const QRectF highlight =
            QRectF(t * half, 0, half, height()).adjusted(2, 2, -2, -2).intersected(box.adjusted(1.5, 1.5, -1.5, -1.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(KorvColors::accent(), 0.16));
        painter.drawRoundedRect(highlight, highlight.height() / 2, highlight.height() / 2);
        const QFont font = segmentFont();
        const QFontMetricsF metrics(font);
        for (int i = 0; i < 2; ++i) {
            const qreal lit = i == 0 ? 1 - t : t;
            const QColor colour = mix(KorvColors::muted(), KorvColors::accent(), lit);
            const QRectF segment = segmentRect(i);
            const qreal content = 12 + 5 + metrics.horizontalAdvance(segments[i].label);
            const qreal left = segment.left() + (segment.width() - content) / 2;
            KorvIcons::paint(painter, QPointF(left + 6, segment.center().y()), segments[i].icon, 12, colour);
            painter.setFont(font);
            painter.setPen(colour);
            painter.drawText(QRectF(left + 17, 0, segment.width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                             segments[i].label);
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const bool other = segmentRect(m_detailed ? 1 : 0).contains(event->position().toPoint());
        setCursor(other ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressedOther =
            event->button() == Qt::LeftButton && segmentRect(m_detailed ? 1 : 0).contains(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool tap = m_pressedOther && segmentRect(m_detailed ? 1 : 0).contains(event->position().toPoint());
        m_pressedOther = false;
        if (tap) {
            m_onSwitch();
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
            m_onSwitch();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    int now() const { return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0; }

    bool m_detailed;
    std::function<void()> m_onSwitch;
    FrameClock* m_clock;
    Transition m_highlight;
    bool m_pressedOther = false;
};

HomeScreen::HomeScreen(AppState& state, HostServices& host, std::function<void()> openLocations, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(host)
    , m_openLocations(std::move(openLocations))
    , m_detailed(storedDetailed())
    , m_bar(new ViewModeBar(
          m_detailed, [this] { runViewAction(this, m_state.setDetailedHome(!m_detailed)); }, this))
{
    setObjectName(QStringLiteral("homeScreen"));
    // The page glow covers the page: nothing beneath it repaints with the orb's frames.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_state, &AppState::changed, this, &HomeScreen::queueRefresh);
    makeBody();
    place();
}

HomeScreen::~HomeScreen() = default;

bool HomeScreen::storedDetailed() const
{
    return readPreference("home_detailed", true, [this] { return m_state.storage().detailedHome(); });
}

bool HomeScreen::isWide() const
{
    return window()->width() >= KorvShell::wideFrom;
}

double HomeScreen::bottomSpace() const
{
    return isWide() ? 18 : mobileTabBarClearance();
}

SimpleHome* HomeScreen::simpleHome() const
{
    return qobject_cast<SimpleHome*>(m_body.data());
}

QWidget* HomeScreen::viewModeBar() const
{
    return m_bar;
}

void HomeScreen::makeBody()
{
    delete m_body.data();
    if (m_detailed) {
        m_body = new DetailedHome(m_state, m_host, m_openLocations, this);
    } else {
        auto* simple = new SimpleHome(m_state, m_host, m_openLocations, this);
        simple->setWide(isWide());
        m_body = simple;
    }
    m_body->show();
}

void HomeScreen::queueRefresh()
{
    m_refreshTurn.request();
}

void HomeScreen::refresh()
{
    const bool detailed = storedDetailed();
    m_bar->setDetailed(detailed);
    if (detailed != m_detailed) {
        m_detailed = detailed;
        makeBody();
        place();
        return;
    }
    if (SimpleHome* simple = simpleHome()) {
        simple->refresh();
    }
}

void HomeScreen::resizeEvent(QResizeEvent*)
{
    place();
}

void HomeScreen::place()
{
    const int w = std::max(0, width() - 2 * sides);
    const int bottom = qRound(bottomSpace());
    m_bar->move(sides + std::max(0, w - m_bar->width()), 6);
    if (SimpleHome* simple = simpleHome()) {
        simple->setWide(isWide());
    }
    if (m_body) {
        m_body->setGeometry(sides, bodyTop, w, std::max(0, height() - bodyTop - bottom));
    }
}

void HomeScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const GlowKey key{size(), ratio, KorvTheme::brightness()};
    if (m_glow.isNull() || !(key == m_glowKey)) {
        m_glow = QPixmap(size() * ratio);
        m_glow.setDevicePixelRatio(ratio);
        QPainter glow(&m_glow);
        korvPageGlow().paint(glow, QRectF(rect()));
        m_glowKey = key;
    }
    painter.drawPixmap(event->rect(), m_glow,
                       QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
}
