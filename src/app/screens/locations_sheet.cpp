#include "screens/locations_sheet.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>

#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr qreal radius = 26;
constexpr int topHeight = 26;
constexpr int entryMs = 500;
constexpr qreal entryRise = 60;
constexpr int settleMs = 220;
constexpr int toggleMs = 260;
constexpr qreal openFrom = 0.77;
constexpr qreal shadowBlur = 50;
constexpr qreal shadowLift = 20;
// The shadow's box: only its top shows above the sheet, so one height serves every sheet size.
constexpr qreal shadowBox = 140;

qreal eased(qreal t)
{
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp<qreal>(t, 0, 1));
}

// The sheet's surface below its rounded top: opaque, so map frames skip it and what it holds.
class SheetBody : public QWidget
{
public:
    explicit SheetBody(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sheetBody"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), KorvColors::surface());
    }
};

// The wide soft shadow above the sheet; it takes no input.
class SheetShadow : public QWidget
{
public:
    explicit SheetShadow(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    static qreal reach() { return SoftShadow::reach(shadowBlur); }
    void setOpacity(qreal opacity)
    {
        if (opacity != m_opacity) {
            m_opacity = opacity;
            update();
        }
    }
    void follow(const QRect& sheet, bool visible)
    {
        const int margin = qCeil(reach());
        setGeometry(sheet.left() - margin, sheet.top() - margin - qCeil(shadowLift), sheet.width() + 2 * margin,
                    margin + qCeil(shadowLift) + topHeight);
        setVisible(visible);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        const int margin = qCeil(reach());
        const QRectF box(margin, margin, width() - 2 * margin, shadowBox);
        SoftShadow::paintRoundedRect(painter, box, radius, shadowBlur, KorvColors::shadow(0.55));
    }

private:
    qreal m_opacity = 1;
};

} // namespace

LocationsSheet::LocationsSheet(QWidget* parent)
    : QWidget(parent)
    , m_body(new SheetBody(this))
    , m_handle(new QWidget(this))
    , m_header(new QWidget(m_body))
    , m_headerLayout(new QVBoxLayout(m_header))
    , m_listLayout(new QVBoxLayout)
    , m_footerLayout(new QVBoxLayout)
    , m_shadow(new SheetShadow(parent))
    , m_clock(new FrameClock(this, [this] { return m_animation.has_value() || m_entryStart.has_value(); }))
{
    setObjectName(QStringLiteral("locationsSheet"));
    m_handle->setObjectName(QStringLiteral("sheetHandle"));
    m_handle->setCursor(Qt::OpenHandCursor);
    // The keyboard's way to grow and shrink the sheet: Up and Down, or Space and Enter as a tap.
    m_handle->setFocusPolicy(Qt::TabFocus);
    m_handle->setAccessibleName(QStringLiteral("Resize the list"));
    m_handle->installEventFilter(this);
    m_header->setObjectName(QStringLiteral("sheetHeader"));
    m_header->installEventFilter(this);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerLayout->setSpacing(0);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_footerLayout->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(m_listLayout, 1);
    column->addLayout(m_footerLayout);
    connect(m_clock, &FrameClock::ticked, this, &LocationsSheet::tick);
}

LocationsSheet::~LocationsSheet()
{
    delete m_shadow;
}

void LocationsSheet::follow(ManualFrameClock* timeLine)
{
    m_clock->follow(timeLine);
}

void LocationsSheet::setList(QAbstractScrollArea* list)
{
    if (m_listViewport) {
        m_listViewport->removeEventFilter(this);
    }
    m_list = list;
    m_listViewport = list ? list->viewport() : nullptr;
    if (m_listViewport) {
        m_listViewport->installEventFilter(this);
    }
}

void LocationsSheet::setPage(const QRect& page)
{
    m_page = page;
    place();
}

bool LocationsSheet::attached() const
{
    return m_page.height() > 0;
}

void LocationsSheet::place()
{
    if (!attached()) {
        return;
    }
    const int height = qRound(m_extent * m_page.height());
    const QRect target(m_page.left(), m_page.bottom() + 1 - height + qRound(entryOffset()), m_page.width(), height);
    if (geometry() != target) {
        setGeometry(target);
    }
}

qreal LocationsSheet::entryOffset() const
{
    if (!m_entryStart) {
        return 0;
    }
    return entryRise * (1 - eased((m_clock->elapsed() - *m_entryStart) / static_cast<qreal>(entryMs)));
}

qreal LocationsSheet::entryOpacity() const
{
    if (!m_entryStart) {
        return 1;
    }
    return eased((m_clock->elapsed() - *m_entryStart) / static_cast<qreal>(entryMs));
}

void LocationsSheet::enter()
{
    // Starting the clock may tick at once: until its time is read, the entry counts as just begun.
    m_entryStart = std::numeric_limits<int>::max();
    m_clock->reconsider();
    m_entryStart = m_clock->elapsed();
    if (m_clock->motionReduced()) {
        m_entryStart.reset();
        m_clock->reconsider();
    }
    fade();
    place();
}

void LocationsSheet::fade()
{
    const qreal opacity = entryOpacity();
    if (opacity >= 1) {
        // The effect draws the sheet through a picture of its own: it goes as soon as the sheet is opaque.
        setGraphicsEffect(nullptr);
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
    if (m_shadow) {
        static_cast<SheetShadow*>(m_shadow.data())->setOpacity(opacity);
    }
}

void LocationsSheet::dragBy(qreal dy)
{
    if (!attached()) {
        return;
    }
    m_animation.reset();
    m_extent = std::clamp(m_extent - dy / m_page.height(), smallest, largest);
    m_clock->reconsider();
    place();
}

void LocationsSheet::settle()
{
    if (attached()) {
        animateTo(m_extent >= openFrom ? largest : smallest, settleMs);
    }
}

void LocationsSheet::toggle()
{
    if (attached()) {
        animateTo(m_extent >= openFrom ? smallest : largest, toggleMs);
    }
}

void LocationsSheet::animateTo(qreal target, int duration)
{
    if (qFuzzyCompare(m_extent, target)) {
        m_animation.reset();
        m_extent = target;
        m_clock->reconsider();
        place();
        return;
    }
    m_animation = Animation{m_extent, target, std::numeric_limits<int>::max(), duration};
    m_clock->reconsider();
    m_animation->start = m_clock->elapsed();
    if (m_clock->motionReduced()) {
        m_animation.reset();
        m_extent = target;
        m_clock->reconsider();
    }
    place();
}

void LocationsSheet::tick()
{
    const int now = m_clock->elapsed();
    if (m_animation) {
        const qreal t = (now - m_animation->start) / static_cast<qreal>(m_animation->duration);
        m_extent = m_animation->from + (m_animation->to - m_animation->from) * eased(t);
        if (t >= 1) {
            m_extent = m_animation->to;
            m_animation.reset();
        }
    }
    if (m_entryStart && now - *m_entryStart >= entryMs) {
        m_entryStart.reset();
    }
    if (m_entryStart || graphicsEffect()) {
        fade();
    }
    if (!m_animation && !m_entryStart) {
        m_clock->reconsider();
    }
    place();
}

void LocationsSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_handle->setGeometry(0, 0, width(), topHeight);
    m_body->setGeometry(0, topHeight, width(), std::max(0, height() - topHeight));
    followShadow();
}

void LocationsSheet::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    followShadow();
}

void LocationsSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followShadow();
}

void LocationsSheet::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_drag.reset();
    followShadow();
}

void LocationsSheet::followShadow()
{
    if (m_shadow) {
        static_cast<SheetShadow*>(m_shadow.data())->follow(geometry(), isVisible());
        m_shadow->stackUnder(this);
    }
}

void LocationsSheet::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    const Key key{width(), ratio, KorvTheme::brightness()};
    if (!(key == m_key) || m_top.isNull()) {
        m_key = key;
        m_top = QPixmap(QSize(width(), topHeight) * ratio);
        m_top.setDevicePixelRatio(ratio);
        m_top.fill(Qt::transparent);
        QPainter top(&m_top);
        top.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, width(), topHeight + radius), radius, radius);
        top.fillPath(shape, KorvColors::surface());
        top.setPen(QPen(KorvColors::border(), 1));
        top.setBrush(Qt::NoBrush);
        top.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, topHeight + radius), radius, radius);
        top.setPen(Qt::NoPen);
        top.setBrush(KorvColors::muted());
        top.drawRoundedRect(QRectF((width() - 38) / 2.0, 11, 38, 4), 2, 2);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_top);
    if (FocusRing::shows(*m_handle)) {
        FocusRing::paint(painter, QRectF((width() - 38) / 2.0, 11, 38, 4), 2);
    }
}

bool LocationsSheet::press(QPointF global)
{
    m_drag = global;
    m_dragStart = global;
    m_dragMoved = false;
    return true;
}

void LocationsSheet::moveTo(QPointF global)
{
    if (!m_drag) {
        return;
    }
    if (!m_dragMoved && (global - m_dragStart).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    const qreal dy = global.y() - (m_dragMoved ? m_drag->y() : m_dragStart.y());
    m_dragMoved = true;
    m_drag = global;
    dragBy(dy);
}

void LocationsSheet::release(QPointF global, bool onHandle)
{
    if (!m_drag) {
        return;
    }
    moveTo(global);
    m_drag.reset();
    if (m_dragMoved) {
        settle();
    } else if (onHandle) {
        toggle();
    }
}

void LocationsSheet::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        press(event->globalPosition());
    }
}

void LocationsSheet::mouseMoveEvent(QMouseEvent* event)
{
    moveTo(event->globalPosition());
}

void LocationsSheet::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        release(event->globalPosition(), true);
    }
}

bool LocationsSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as a widget: the list may be part-way through its destruction here.
    if (m_listViewport && watched == m_listViewport.data()) {
        // In the wide layout the list lives in the side panel: its wheel and drags are the list's alone.
        if (m_list.isNull() || !isAncestorOf(m_listViewport)) {
            return false;
        }
        if (event->type() == QEvent::Wheel) {
            return listWheel(static_cast<QWheelEvent*>(event));
        }
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
            || event->type() == QEvent::MouseButtonRelease) {
            return listTouch(static_cast<QMouseEvent*>(event));
        }
        return false;
    }
    if (watched != m_handle && watched != m_header) {
        return false;
    }
    const bool onHandle = watched == m_handle;
    if (onHandle && event->type() == QEvent::KeyPress) {
        return handleKey(*static_cast<QKeyEvent*>(event));
    }
    if (onHandle && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update(m_handle->geometry());
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            return press(mouse->globalPosition());
        }
        return false;
    }
    case QEvent::MouseMove:
        if (m_drag) {
            moveTo(static_cast<QMouseEvent*>(event)->globalPosition());
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_drag) {
            release(mouse->globalPosition(), onHandle);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool LocationsSheet::handleKey(const QKeyEvent& key)
{
    if (!attached()) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        animateTo(largest, settleMs);
        return true;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        animateTo(smallest, settleMs);
        return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!key.isAutoRepeat()) {
            toggle();
        }
        return true;
    default:
        return false;
    }
}

bool LocationsSheet::listWheel(QWheelEvent* event)
{
    const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    const bool atTop = m_list->verticalScrollBar()->value() <= m_list->verticalScrollBar()->minimum();
    // Scrolling on first grows the sheet; scrolling back at the list's top shrinks it, and only then the list moves.
    if (dy < 0 && m_extent < largest) {
        animateTo(largest, settleMs);
        return true;
    }
    if (dy > 0 && atTop && m_extent > smallest) {
        animateTo(smallest, settleMs);
        return true;
    }
    return false;
}

bool LocationsSheet::listTouch(QMouseEvent* event)
{
    // Touches reach the list as mouse events Qt makes from them: taps stay the list's, drags move the sheet first.
    if (event->source() == Qt::MouseEventNotSynthesized) {
        return false;
    }
    const qreal y = event->globalPosition().y();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_touchY = y;
        m_touchMovedSheet = false;
        return false;
    case QEvent::MouseMove: {
        if (!m_touchY) {
            return false;
        }
        const qreal dy = y - *m_touchY;
        m_touchY = y;
        QScrollBar* bar = m_list->verticalScrollBar();
        const bool atTop = bar->value() <= bar->minimum();
        if ((dy < 0 && m_extent < largest) || (dy > 0 && atTop && m_extent > smallest)) {
            dragBy(dy);
            m_touchMovedSheet = true;
        } else {
            bar->setValue(bar->value() - qRound(dy));
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_touchY.reset();
        if (std::exchange(m_touchMovedSheet, false)) {
            settle();
        }
        return false;
    default:
        return false;
    }
}
