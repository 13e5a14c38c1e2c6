#include "screens/location_filter_tabs.h"

#include <algorithm>
#include <limits>

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "theme.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int moveMs = 160;
constexpr qreal inset = 3;
constexpr int parts = 3;

int indexOf(LocationFilter filter)
{
    return static_cast<int>(filter);
}

} // namespace

LocationFilterTabs::LocationFilterTabs(QWidget* parent)
    : QWidget(parent)
    , m_clock(new FrameClock(this, [this] { return m_moving; }))
{
    setObjectName(QStringLiteral("filterTabs"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (m_clock->elapsed() - m_start >= moveMs) {
            m_moving = false;
            m_clock->reconsider();
        }
        update();
    });
}

void LocationFilterTabs::setFilter(LocationFilter filter)
{
    if (filter == m_filter) {
        return;
    }
    m_from = raisedAt();
    m_filter = filter;
    m_moving = true;
    // Starting the clock may tick at once: until its time is read, the move counts as just begun.
    m_start = std::numeric_limits<int>::max();
    m_clock->reconsider();
    m_start = m_clock->elapsed();
    if (m_clock->motionReduced() || !isVisible()) {
        m_moving = false;
        m_clock->reconsider();
    }
    update();
}

qreal LocationFilterTabs::raisedAt() const
{
    const qreal to = indexOf(m_filter);
    if (!m_moving) {
        return to;
    }
    const qreal t = std::clamp<qreal>((m_clock->elapsed() - m_start) / static_cast<qreal>(moveMs), 0, 1);
    return m_from + (to - m_from) * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

QRectF LocationFilterTabs::partRect(LocationFilter filter) const
{
    const qreal part = (width() - 2 * inset) / parts;
    return QRectF(inset + indexOf(filter) * part, inset, part, height() - 2 * inset);
}

void LocationFilterTabs::paintEvent(QPaintEvent*)
{
    static const QFont font = KorvText::ui(12, {.weight = 600}).font;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(KorvColors::surface2());
    painter.drawRoundedRect(box, 10, 10);

    const qreal partWidth = (width() - 2 * inset) / parts;
    const QRectF raised(inset + raisedAt() * partWidth, inset, partWidth, height() - 2 * inset);
    SoftShadow::paintRoundedRect(painter, raised.translated(0, 1), 8, 4, KorvColors::shadow(0.25));
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::elev());
    painter.drawRoundedRect(raised, 8, 8);
    if (FocusRing::shows(*this)) {
        FocusRing::paintWithin(painter, raised, 8);
    }
    painter.setFont(font);
    for (const LocationFilter filter : {LocationFilter::all, LocationFilter::fastest, LocationFilter::favourites}) {
        painter.setPen(filter == m_filter ? KorvColors::text() : KorvColors::muted());
        painter.drawText(partRect(filter), Qt::AlignCenter, locationFilterLabel(filter));
    }
}

void LocationFilterTabs::mousePressEvent(QMouseEvent* event)
{
    // Taken here, so a press on the tabs never starts a drag of the sheet around them.
    event->accept();
}

void LocationFilterTabs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    const int part =
        std::clamp(static_cast<int>((event->position().x() - inset) / ((width() - 2 * inset) / parts)), 0, parts - 1);
    ask(static_cast<LocationFilter>(part));
}

void LocationFilterTabs::keyPressEvent(QKeyEvent* event)
{
    const int at = indexOf(m_filter);
    if (event->key() == Qt::Key_Left && at > 0) {
        ask(static_cast<LocationFilter>(at - 1));
    } else if (event->key() == Qt::Key_Right && at < parts - 1) {
        ask(static_cast<LocationFilter>(at + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void LocationFilterTabs::ask(LocationFilter filter)
{
    if (filter != m_filter && onChanged) {
        onChanged(filter);
    }
}
