/*
 * Paints the home's title and subtitle under a child pill and cross-fades a line whose text
 * changes. setHeadline compares the new headline with the kept one, starts a fade for each changed
 * line and lets the frame clock decide whether to run. While it runs, its ticks repaint the widget
 * and both fades read their progress from that one clock. Once both are settled, painting goes
 * through a kept picture instead of drawing the lines afresh.
 */
#include "screens/state_headline.h"

#include <QPainter>

#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"

namespace {

constexpr int fadeMs = 260;
constexpr int pillGap = 8;
constexpr int titleHeight = 32;
constexpr int subtitleHeight = 18;

QFont titleFont()
{
    return KorvText::display(23, 600).font;
}

QFont subtitleFont()
{
    return KorvText::ui(12.5).font;
}

} // namespace

StateHeadline::StateHeadline(const HomeHeadline& headline, QWidget* parent)
    : QWidget(parent)
    , m_headline(headline)
    , m_pill(new StatusPill(headline.pill, homeToneColour(headline.tone), headline.pulse, 0, this))
    , m_clock(new FrameClock(this, [this] { return isFading(); }))
    , m_title(headline.title)
    , m_subtitle(headline.subtitle)
    , m_titleFade(1, fadeMs, Transition::Easing::linear)
    , m_subtitleFade(1, fadeMs, Transition::Easing::linear)
{
    setObjectName(QStringLiteral("stateHeadline"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(preferredHeight());
    // This covers the child pill too, so clicks anywhere on the headline reach what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        // The tick that finds both fades over asks the clock to think again, and the update below
        // still paints the final state.
        if (!isFading()) {
            m_clock->reconsider();
        }
        update();
    });
    // With the clock stopped, now() falls back to 0, where an unfinished fade would count as just
    // begun. Settling both keeps isFading() from reporting it as running.
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_titleFade.settle();
            m_subtitleFade.settle();
        }
    });
}

StateHeadline::~StateHeadline() = default;

int StateHeadline::preferredHeight()
{
    // The pill's own height: a fixed guess left the subtitle's descenders outside the widget.
    return StatusPill::preferredHeight() + pillGap + titleHeight + subtitleHeight;
}

int StateHeadline::now() const
{
    // A fade set up while the clock stands still starts at 0. One set up while the other line is
    // fading starts at the current time: a subtitle changed at 100 ms ends at 360.
    return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
}

bool StateHeadline::isFading() const
{
    const int at = now();
    return m_titleFade.isRunning(at) || m_subtitleFade.isRunning(at);
}

void StateHeadline::setHeadline(const HomeHeadline& headline)
{
    if (headline == m_headline) {
        return;
    }
    m_pill->setLook(headline.pill, homeToneColour(headline.tone), headline.pulse);
    // Both comparisons must come before m_headline is overwritten.
    const bool titleChanged = headline.title != m_headline.title;
    const bool subtitleChanged = headline.subtitle != m_headline.subtitle;
    m_headline = headline;
    if (titleChanged) {
        // The old line takes the text being replaced, so a change in mid-fade starts again from
        // the latest title and drops the one before it.
        m_oldTitle.setText(m_title.source());
        m_title.setText(headline.title);
        m_titleFade = Transition(0, fadeMs, Transition::Easing::linear);
        m_titleFade.setTarget(1, now());
    }
    if (subtitleChanged) {
        m_oldSubtitle.setText(m_subtitle.source());
        m_subtitle.setText(headline.subtitle);
        m_subtitleFade = Transition(0, fadeMs, Transition::Easing::linear);
        m_subtitleFade.setTarget(1, now());
    }
    m_clock->reconsider();
    // If the clock did not start, no ticks will carry the fade, so the new words show at once.
    if (m_clock->state() != QAbstractAnimation::Running) {
        m_titleFade.settle();
        m_subtitleFade.settle();
    }
    m_pill->adjustSize();
    // The pill's width may have changed without this widget being resized. The handler ignores its
    // event, so null is fine here.
    resizeEvent(nullptr);
    update();
}

void StateHeadline::resizeEvent(QResizeEvent*)
{
    const QSize pill = m_pill->sizeHint();
    m_pill->setGeometry((width() - pill.width()) / 2, 0, std::min(pill.width(), width()), pill.height());
}

void StateHeadline::changeEvent(QEvent* event)
{
    // The pill takes its tone as a colour: a theme change gives it the new one.
    if (event->type() == QEvent::PaletteChange) {
        m_pill->setLook(m_headline.pill, homeToneColour(m_headline.tone), m_headline.pulse);
    }
    QWidget::changeEvent(event);
}

void StateHeadline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int at = m_clock->elapsed();
    // Settled, the two lines are a kept picture: the orb's frames repaint them from beneath on every frame.
    if (m_titleFade.value(at) >= 1 && m_subtitleFade.value(at) >= 1) {
        m_settled.paint(painter, *this, {m_title.source(), m_subtitle.source()},
                        [&](QPainter& into) { paintLines(into, at); });
        return;
    }
    paintLines(painter, at);
}

void StateHeadline::paintLines(QPainter& painter, int at) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = this->width();
    const auto fade = [&](const QRectF& box, const QFont& font, const QColor& colour, const ElidedLine& now,
                          const ElidedLine& before, const Transition& transition) {
        const qreal t = std::clamp<qreal>(transition.value(at), 0, 1);
        painter.setFont(font);
        painter.setPen(colour);
        // At t = 0.25 the old text is drawn at 0.75 opacity and the new one over it at 0.25. At 1
        // the old text is skipped.
        if (t < 1) {
            painter.setOpacity(1 - t);
            painter.drawText(box, Qt::AlignCenter, before.fitted(font, width));
        }
        painter.setOpacity(t);
        painter.drawText(box, Qt::AlignCenter, now.fitted(font, width));
        painter.setOpacity(1);
    };
    const qreal top = m_pill->height() + pillGap;
    fade(QRectF(0, top, width, titleHeight), titleFont(), KorvColors::text(), m_title, m_oldTitle, m_titleFade);
    fade(QRectF(0, top + titleHeight, width, subtitleHeight), subtitleFont(), KorvColors::muted(), m_subtitle,
         m_oldSubtitle, m_subtitleFade);
}
