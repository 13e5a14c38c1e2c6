#include "widgets/map/map_canvas.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

#include "widgets/frame_clock.h"
#include "widgets/motion.h"

namespace {

constexpr qreal minZoom = 1;
constexpr qreal maxZoom = 7;
constexpr qreal wheelStep = 1.18;
constexpr qreal hitRadius = 18;
constexpr int clockTurn = 72000;
constexpr int stackInset = 14;

qreal clampZoom(qreal zoom)
{
    return std::max(minZoom, std::min(zoom, maxZoom));
}

// One axis of clampPanToRegion. min/max rather than std::clamp: with a caller's NaN std::clamp's order is
// undefined.
qreal clampAxis(qreal pan, qreal regionStart, qreal regionSize, qreal boundsStart, qreal boundsSize, qreal zoom)
{
    const qreal world = boundsSize * zoom;
    if (world > regionSize) {
        const qreal low = regionStart + regionSize - (world + boundsStart * zoom);
        const qreal high = regionStart - boundsStart * zoom;
        return std::max(low, std::min(pan, high));
    }
    return regionStart + (regionSize - world) / 2 - boundsStart * zoom;
}

// Everything but the nodes.
bool sameSettings(const MapCanvas::Params& a, const MapCanvas::Params& b)
{
    return a.home == b.home && a.selectedId == b.selectedId && a.arcState == b.arcState && a.showLabels == b.showLabels
        && a.interactive == b.interactive && a.showZoomControls == b.showZoomControls
        && a.hoverTooltips == b.hoverTooltips && a.cover == b.cover && a.fitSlack == b.fitSlack
        && a.padding == b.padding && a.fitPoints == b.fitPoints && a.flyOnSelect == b.flyOnSelect
        && a.cornerRadius == b.cornerRadius;
}

} // namespace

QPointF clampPanToRegion(QPointF pan, const QRectF& region, const QRectF& bounds, qreal zoom)
{
    return QPointF(clampAxis(pan.x(), region.left(), region.width(), bounds.left(), bounds.width(), zoom),
                   clampAxis(pan.y(), region.top(), region.height(), bounds.top(), bounds.height(), zoom));
}

qreal MapCanvas::Animation::progress(qint64 now) const
{
    if (duration <= 0) {
        return 1;
    }
    const qreal t = std::clamp<qreal>(static_cast<qreal>(now - start) / duration, 0, 1);
    return curve == QEasingCurve::Linear ? t : QEasingCurve(curve).valueForProgress(t);
}

MapCanvas::MapCanvas(QWidget* parent, MapCanvasOptions options)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_clock(new FrameClock(this, [this] { return width() > 0 && height() > 0; }))
    , m_zoomStack(new ZoomStack(this))
{
    if (!m_options.reducedMotion) {
        m_options.reducedMotion = &::reducedMotion;
    }
    // Frames repaint only the map, never the page beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    if (m_options.timeLine) {
        m_clock->follow(m_options.timeLine);
    }
    connect(m_clock, &FrameClock::ticked, this, &MapCanvas::onFrame);
    m_zoomStack->setActions([this] { zoomBy(1.5); }, [this] { zoomBy(2.0 / 3.0); }, [this] { resetView(); });
    m_zoomStack->hide();
    m_reducedMotion = readReducedMotion();
    viewChanged();
}

MapCanvas::~MapCanvas() = default;

void MapCanvas::setParams(Params params)
{
    const bool first = !m_hasParams;
    Params old = std::exchange(m_params, std::move(params));
    m_hasParams = true;
    if (!first && sameSettings(old, m_params) && samePaintedNodes(old.nodes, m_params.nodes)) {
        // At most what the hover card shows changed (a new latency): the map stays as it is.
        if (m_params.hoverTooltips && m_hoveredId && old.nodes != m_params.nodes) {
            repaintAll();
        }
        return;
    }
    if (first || old.fitSlack != m_params.fitSlack || old.cover != m_params.cover || old.padding != m_params.padding
        || old.fitPoints != m_params.fitPoints) {
        m_proj.reset();
    }
    const bool selectionChanged = !first && old.selectedId != m_params.selectedId;
    if (first || selectionChanged || old.arcState != m_params.arcState) {
        m_arcRunning = m_params.arcState != ArcState::none;
        m_arc.start = m_time;
    }
    if (selectionChanged && m_params.flyOnSelect) {
        flyToSelection();
    }
    m_zoomStack->setVisible(m_params.showZoomControls && m_params.interactive);
    layoutZoomStack();
    updateCursor();
    viewChanged();
}

NaturalEarth MapCanvas::projection() const
{
    if (!m_proj) {
        const QSizeF area = size();
        QList<QPointF> points;
        for (const QPointF& point : m_params.fitPoints) {
            if (isFinitePoint(point)) {
                points.append(point);
            }
        }
        m_proj = points.isEmpty() ? NaturalEarth::fit(area, m_params.padding, m_params.fitSlack, m_params.cover)
                                  : NaturalEarth::fitPoints(area, points, m_params.padding);
    }
    return *m_proj;
}

void MapCanvas::setView(QPointF pan, qreal zoom)
{
    if (!isFinitePoint(pan) || !std::isfinite(zoom)) {
        return;
    }
    m_zoom = clampZoom(zoom);
    m_pan = clampPan(pan, m_zoom);
    viewChanged();
}

void MapCanvas::onFrame()
{
    // A followed time line ticks whether or not this view is shown.
    if (m_clock->state() != QAbstractAnimation::Running) {
        return;
    }
    const int now = m_clock->elapsed();
    if (m_lastFrame && now >= *m_lastFrame) {
        m_time += now - *m_lastFrame;
    }
    m_lastFrame = now;
    m_reducedMotion = readReducedMotion();
    if (m_viewAnim) {
        const qreal t = m_viewAnim->time.progress(m_time);
        if (m_time - m_viewAnim->time.start >= m_viewAnim->time.duration) {
            m_zoom = m_viewAnim->toZoom;
            m_pan = m_viewAnim->toPan;
            m_viewAnim.reset();
        } else {
            m_zoom = m_viewAnim->fromZoom + (m_viewAnim->toZoom - m_viewAnim->fromZoom) * t;
            m_pan = m_viewAnim->fromPan + (m_viewAnim->toPan - m_viewAnim->fromPan) * t;
        }
        viewChanged();
        return;
    }
    repaintMoved();
}

MapCanvas::Shown MapCanvas::shownNow() const
{
    return Shown{painterNow(), size(), devicePixelRatioF(), KorvTheme::brightness()};
}

void MapCanvas::repaintAll()
{
    update();
    m_shown = shownNow();
}

void MapCanvas::repaintMoved()
{
    Shown now = shownNow();
    if (!m_shown || m_shown->size != now.size || m_shown->dpr != now.dpr || m_shown->brightness != now.brightness) {
        update();
    } else {
        const QRegion changed = now.map.changedSince(m_shown->map, QSizeF(now.size), m_cache);
        if (!changed.isEmpty()) {
            update(changed);
        }
    }
    m_shown = std::move(now);
}

bool MapCanvas::readReducedMotion() const
{
    return m_options.reducedMotion();
}

const MapNode* MapCanvas::selected() const
{
    if (!m_params.selectedId) {
        return nullptr;
    }
    const auto found = std::find_if(m_params.nodes.cbegin(), m_params.nodes.cend(),
                                    [&](const MapNode& node) { return node.id == *m_params.selectedId; });
    return found == m_params.nodes.cend() ? nullptr : &*found;
}

QPointF MapCanvas::toScreen(QPointF lonLat) const
{
    return projection().projectPoint(lonLat) * m_zoom + m_pan;
}

QPointF MapCanvas::clampPan(QPointF pan, qreal zoom) const
{
    if (width() <= 0 || height() <= 0) {
        return pan;
    }
    const QMarginsF& pad = m_params.padding;
    const QRectF region(QPointF(pad.left(), pad.top()), QPointF(width() - pad.right(), height() - pad.bottom()));
    return clampPanToRegion(pan, region, projection().screenBounds(), zoom);
}

void MapCanvas::zoomBy(qreal factor, std::optional<QPointF> focal)
{
    const QPointF at = focal.value_or(QPointF(width() / 2.0, height() / 2.0));
    const qreal zoom = clampZoom(m_zoom * factor);
    if (zoom == m_zoom || !isFinitePoint(at)) {
        return;
    }
    // The user's zoom wins over a flight still under way.
    m_viewAnim.reset();
    setView(at - (at - m_pan) / m_zoom * zoom, zoom);
}

void MapCanvas::animateTo(QPointF pan, qreal zoom)
{
    m_viewAnim.reset();
    const QPointF target = clampPan(pan, zoom);
    m_reducedMotion = readReducedMotion();
    if (m_reducedMotion) {
        setView(target, zoom);
        return;
    }
    m_viewAnim = ViewAnimation{{m_time, 700, QEasingCurve::InOutCubic}, m_zoom, zoom, m_pan, target};
    viewChanged();
}

void MapCanvas::resetView()
{
    m_viewAnim.reset();
    animateTo(QPointF(0, 0), 1);
}

void MapCanvas::flyToSelection()
{
    const MapNode* node = selected();
    if (!m_params.home || !isFinitePoint(*m_params.home) || !node || !isFinitePoint(node->lonLat) || width() <= 0
        || height() <= 0) {
        return;
    }
    const NaturalEarth proj = projection();
    const QPointF a = proj.projectPoint(*m_params.home);
    const QPointF b = proj.projectPoint(node->lonLat);
    const qreal d = std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
    const qreal zoom = d > 1 ? std::clamp<qreal>(std::min(width(), height()) * 0.62 / d, 1, 2.6) : 2.4;
    const QPointF middle = (a + b) / 2;
    animateTo(QPointF(width() / 2.0, height() / 2.0) - middle * zoom, zoom);
}

std::optional<int> MapCanvas::hitTest(const QList<MapNode>& nodes, const MapPainter& view, QPointF position)
{
    std::optional<int> best;
    qreal bestDistance = hitRadius;
    for (const MapNode& node : nodes) {
        if (node.dimmed || !isFinitePoint(node.lonLat)) {
            continue;
        }
        const qreal distance = QLineF(position, view.toScreen(node.lonLat)).length();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = node.id;
        }
    }
    return best;
}

std::optional<int> MapCanvas::nodeAt(QPointF position) const
{
    return hitTest(m_params.nodes, MapPainter{.projection = projection(), .zoom = m_zoom, .pan = m_pan}, position);
}

void MapCanvas::handleTap(QPointF position)
{
    const std::optional<int> id = nodeAt(position);
    if (!id) {
        return;
    }
    // Copies: the callback may hand in new parameters, replacing the one that runs.
    if (id == m_params.selectedId) {
        const auto onSelectedTap = m_params.onSelectedTap;
        if (onSelectedTap) {
            onSelectedTap(*id);
        }
    } else {
        const auto onSelect = m_params.onSelect;
        if (onSelect) {
            onSelect(*id);
        }
    }
}

void MapCanvas::setHovered(std::optional<int> id)
{
    if (id == m_hoveredId) {
        return;
    }
    m_hoveredId = id;
    updateCursor();
    repaintAll();
}

void MapCanvas::updateCursor()
{
    const bool onNode = m_hoveredId
        && std::any_of(m_params.nodes.cbegin(), m_params.nodes.cend(),
                       [&](const MapNode& node) { return node.id == *m_hoveredId; });
    if (onNode) {
        setCursor(Qt::PointingHandCursor);
    } else if (m_params.interactive) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

void MapCanvas::viewChanged()
{
    m_zoomStack->setEnabledStates(m_zoom<6.99, m_zoom> 1.01);
    repaintAll();
}

void MapCanvas::gestureStart(QPointF focal)
{
    m_viewAnim.reset();
    m_gestureZoom = m_zoom;
    m_gesturePan = m_pan;
    m_gestureFocal = focal;
}

void MapCanvas::gestureUpdate(QPointF focal, qreal scale)
{
    const qreal zoom = clampZoom(m_gestureZoom * scale);
    setView(focal - (m_gestureFocal - m_gesturePan) / m_gestureZoom * zoom, zoom);
}

void MapCanvas::pointerDown(QPointF position)
{
    m_pointer = Pointer{position, 1, 0, false};
}

void MapCanvas::pointerMove(QPointF position)
{
    if (!m_pointer->moved) {
        if ((position - m_pointer->press).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        m_pointer->moved = true;
        if (m_params.interactive) {
            gestureStart(m_pointer->press);
        }
    }
    if (m_params.interactive) {
        gestureUpdate(position, 1);
    }
}

void MapCanvas::pointerUp(QPointF position)
{
    const bool tap =
        !m_pointer->moved && (position - m_pointer->press).manhattanLength() < QApplication::startDragDistance();
    m_pointer.reset();
    if (tap) {
        handleTap(position);
    }
}

bool MapCanvas::touch(QTouchEvent* event)
{
    if (event->type() == QEvent::TouchCancel) {
        m_pointer.reset();
        return true;
    }
    QList<QPointF> down;
    for (const QEventPoint& point : event->points()) {
        if (point.state() != QEventPoint::Released) {
            down.append(point.position());
        }
    }
    if (down.isEmpty()) {
        if (m_pointer && !event->points().isEmpty()) {
            pointerUp(event->points().first().position());
        }
        m_pointer.reset();
        return true;
    }
    QPointF centroid;
    for (const QPointF& point : down) {
        centroid += point;
    }
    centroid /= down.size();
    qreal span = 0;
    for (const QPointF& point : down) {
        span += QLineF(point, centroid).length();
    }
    span /= down.size();
    const int count = static_cast<int>(down.size());

    if (!m_pointer || m_pointer->points != count) {
        // A point added or lifted starts the gesture again from here.
        const bool moved = (m_pointer && m_pointer->moved) || count > 1;
        m_pointer = Pointer{centroid, count, span, moved};
        if (moved && m_params.interactive) {
            gestureStart(centroid);
        }
        return true;
    }
    if (count == 1) {
        pointerMove(centroid);
    } else if (m_params.interactive) {
        // Two points on one spot have no span to scale by until they part.
        gestureUpdate(centroid, m_pointer->startSpan >= 1 ? span / m_pointer->startSpan : 1);
    }
    return true;
}

bool MapCanvas::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin: {
        auto* touchEvent = static_cast<QTouchEvent*>(event);
        // Over the zoom buttons the synthesised mouse press must reach them.
        if (m_zoomStack->isVisible() && !touchEvent->points().isEmpty()
            && m_zoomStack->geometry().contains(touchEvent->points().first().position().toPoint())) {
            event->ignore();
            return false;
        }
        event->accept();
        return touch(touchEvent);
    }
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        event->accept();
        return touch(static_cast<QTouchEvent*>(event));
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_params.interactive) {
            zoomBy(1 + gesture->value(), gesture->position());
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void MapCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pointerDown(event->position());
    }
    event->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pointer && (event->buttons() & Qt::LeftButton)) {
        pointerMove(event->position());
    } else if (m_params.hoverTooltips) {
        setHovered(nodeAt(event->position()));
    }
    event->accept();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pointer) {
        pointerUp(event->position());
    }
    event->accept();
}

void MapCanvas::wheelEvent(QWheelEvent* event)
{
    if (!m_params.interactive) {
        // The page beneath scrolls instead.
        event->ignore();
        return;
    }
    // Qt's positive y is the wheel turned away from the user.
    zoomBy(event->angleDelta().y() > 0 ? wheelStep : 1 / wheelStep, event->position());
    event->accept();
}

void MapCanvas::leaveEvent(QEvent* event)
{
    setHovered(std::nullopt);
    QWidget::leaveEvent(event);
}

void MapCanvas::resizeEvent(QResizeEvent* event)
{
    m_proj.reset();
    const bool wasRunning = m_clock->state() == QAbstractAnimation::Running;
    m_clock->reconsider();
    if (wasRunning != (m_clock->state() == QAbstractAnimation::Running)) {
        m_lastFrame.reset();
    }
    layoutZoomStack();
    QWidget::resizeEvent(event);
}

void MapCanvas::showEvent(QShowEvent* event)
{
    m_lastFrame.reset();
    QWidget::showEvent(event);
}

void MapCanvas::hideEvent(QHideEvent* event)
{
    m_lastFrame.reset();
    QWidget::hideEvent(event);
}

void MapCanvas::layoutZoomStack()
{
    m_zoomStack->move(width() - stackInset - m_zoomStack->width(), stackInset);
}

MapPainter MapCanvas::painterNow() const
{
    return MapPainter{
        .projection = projection(),
        .zoom = m_zoom,
        .pan = m_pan,
        .nodes = m_params.nodes,
        .home = m_params.home,
        .selectedId = m_params.selectedId,
        .hoveredId = m_hoveredId,
        .arcState = m_params.arcState,
        .arcProgress = m_arcRunning ? m_arc.progress(m_time) : 0,
        .showLabels = m_params.showLabels,
        .clockMs = static_cast<qreal>(m_time % clockTurn),
        .introProgress = m_intro.progress(m_time),
        .reducedMotion = m_reducedMotion,
        .labelCover = labelCoverNow(),
    };
}

QList<QRectF> MapCanvas::labelCoverNow() const
{
    // The zoom buttons are the canvas's own cover.
    if (m_zoomStack->isHidden()) {
        return m_labelCover;
    }
    QList<QRectF> cover = m_labelCover;
    cover.append(QRectF(m_zoomStack->geometry()));
    return cover;
}

void MapCanvas::setLabelCover(const QList<QRectF>& cover)
{
    if (cover != m_labelCover) {
        m_labelCover = cover;
        update();
    }
}

void MapCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QSizeF area = size();
    painterNow().paint(painter, area, m_cache, event->region());
    if (m_params.hoverTooltips && m_hoveredId) {
        const auto node = std::find_if(m_params.nodes.cbegin(), m_params.nodes.cend(),
                                       [&](const MapNode& n) { return n.id == *m_hoveredId; });
        if (node != m_params.nodes.cend() && isFinitePoint(node->lonLat)) {
            MapTooltip::paint(painter, *node, toScreen(node->lonLat), area.width(), m_cache);
        }
    }
    if (m_params.cornerRadius > 0) {
        // The screens' rounded clip: outside the rounded rect the corners show the page colour.
        QPainterPath corners;
        corners.setFillRule(Qt::OddEvenFill);
        corners.addRect(QRectF(QPointF(), area));
        corners.addRoundedRect(QRectF(QPointF(), area), m_params.cornerRadius, m_params.cornerRadius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(corners, KorvColors::bg());
    }
}
