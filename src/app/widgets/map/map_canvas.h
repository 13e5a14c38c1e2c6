#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCache>
#include <QEasingCurve>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRegion>
#include <QWidget>

#include "services/geo/projection.h"
#include "theme.h"
#include "widgets/map/server_nodes.h"

class FrameClock;
class ManualFrameClock;
class QAbstractButton;
class QTouchEvent;

// The arc from the user's home point to the selected server: none, still, pulsing while connecting, or the
// accent gradient with a travelling dot once connected.
enum class ArcState { none, selected, connecting, connected };

// Everything a map frame derives from its fields and keeps between frames: each entry is keyed by all it
// depends on, so a warm cache paints the same pixels as a cold one.
class MapPaintCache
{
public:
    MapPaintCache();
    ~MapPaintCache();
    MapPaintCache(const MapPaintCache&) = delete;
    MapPaintCache& operator=(const MapPaintCache&) = delete;

    // Label texts held, for tests of the bound.
    int labelCount() const;

    // Defined where the map is painted.
    struct Data;
    Data& data() { return *m_data; }

private:
    std::unique_ptr<Data> m_data;
};

// A label as the painter places it: its text, the bottom centre it sits on and the box of its glyphs.
struct MapLabel
{
    enum class Kind { selected, home, node };
    QString text;
    QPointF anchor;
    QRectF box;
    Kind kind = Kind::node;
};

// One frame of the world map: a pure function of these fields and the palette.
struct MapPainter
{
    NaturalEarth projection{};
    qreal zoom = 1;
    QPointF pan{};
    QList<MapNode> nodes{};
    std::optional<QPointF> home{};
    std::optional<int> selectedId{};
    std::optional<int> hoveredId{};
    ArcState arcState = ArcState::none;
    qreal arcProgress = 0;
    bool showLabels = false;
    qreal clockMs = 0;
    qreal introProgress = 1;
    bool reducedMotion = false;
    // Parts of the canvas that views over the map hide: no label is placed under them where it can go elsewhere.
    QList<QRectF> labelCover{};

    // Screen position of a geographic point: projected, times zoom, plus pan.
    QPointF toScreen(QPointF lonLat) const;

    // `area` is the part being repainted (empty: all of it); moving parts wholly outside it are not drawn.
    void paint(QPainter& painter, QSizeF size, MapPaintCache& cache, const QRegion& area = {}) const;

    // Whether the two frames differ in time alone (the clock and the arc's progress), so the world, the still
    // nodes and the labels are the same.
    bool sameStillParts(const MapPainter& other) const;

    // Where this frame's pixels may differ from `before`'s, painted on the same canvas: the moving parts whose
    // picture changed (pulses whose step changed, the selection ring, the home pulse, the travelling dot's old
    // and new places, an arc still drawing or pulsing), or the whole canvas when more than time differs.
    QRegion changedSince(const MapPainter& before, QSizeF size, MapPaintCache& cache) const;

    // The labels drawn on a canvas of `size` (none without showLabels), each kept inside the canvas and, where it
    // can, out of `labelCover` (below its point when above does not serve): the selected node's and the home
    // point's always, then the nodes' in order, each left out where its box would overlap one already placed.
    QList<MapLabel> labels(QSizeF size, MapPaintCache& cache) const;
};

// The hover card above a node.
class MapTooltip
{
public:
    // The heading and the detail line (empty when there is none), each one line.
    static std::pair<QString, QString> texts(const MapNode& node);

    // Paints the card with its bottom centre above `position`, lines elided to `canvasWidth`.
    static void paint(QPainter& painter, const MapNode& node, QPointF position, qreal canvasWidth,
                      MapPaintCache& cache);
};

// Both coordinates finite: a caller's non-finite node, home or fit point is left out, never drawn or hit.
bool isFinitePoint(QPointF point);

// Whether two node lists paint the same map: the fields the hover card alone shows (a latency, the title) may
// differ.
bool samePaintedNodes(const QList<MapNode>& a, const QList<MapNode>& b);

// Outside text as one line: line breaks and other controls become spaces.
QString mapOneLine(QString text);
// Map labels are one line of at most 64 characters, cut with "…"; line breaks and controls become spaces.
QString mapLabelText(const QString& text);

// The pan that keeps the zoomed world (`bounds` at zoom 1) over `region`, or centres it where it is smaller.
QPointF clampPanToRegion(QPointF pan, const QRectF& region, const QRectF& bounds, qreal zoom);

// The zoom buttons: "Zoom in", "Zoom out" and "Fit world".
class ZoomStack : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomStack(QWidget* parent = nullptr);

    void setActions(std::function<void()> onZoomIn, std::function<void()> onZoomOut, std::function<void()> onFit);
    void setEnabledStates(bool canZoomIn, bool canZoomOut);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_zoomIn;
    QAbstractButton* m_zoomOut;
    QAbstractButton* m_fit;
    std::function<void()> m_onZoomIn;
    std::function<void()> m_onZoomOut;
    std::function<void()> m_onFit;
};

struct MapCanvasOptions
{
    // Time comes from this line instead of the frame clock's own (tests, tools).
    ManualFrameClock* timeLine = nullptr;
    std::function<bool()> reducedMotion{};
};

// The interactive world map: view (zoom and pan over a fitted projection), gestures, the flight to a new
// selection, the hover card and the clocks the painter draws with. It keeps only view state: everything else
// comes in with setParams, and taps go out through the callbacks.
class MapCanvas : public QWidget
{
    Q_OBJECT
public:
    struct Params
    {
        QList<MapNode> nodes{};
        std::optional<QPointF> home{};
        std::optional<int> selectedId{};
        std::function<void(int)> onSelect{};
        std::function<void(int)> onSelectedTap{};
        ArcState arcState = ArcState::none;
        bool showLabels = true;
        bool interactive = true;
        bool showZoomControls = true;
        bool hoverTooltips = true;
        bool cover = false;
        qreal fitSlack = 0;
        QMarginsF padding{};
        QList<QPointF> fitPoints{};
        bool flyOnSelect = true;
        qreal cornerRadius = 0;
    };

    explicit MapCanvas(QWidget* parent = nullptr, MapCanvasOptions options = {});
    ~MapCanvas() override;

    // The caller's rebuild: new nodes, selection and callbacks. Equal values change nothing.
    void setParams(Params params);
    const Params& params() const { return m_params; }

    qreal zoom() const { return m_zoom; }
    QPointF pan() const { return m_pan; }
    std::optional<int> hoveredId() const { return m_hoveredId; }
    bool viewAnimating() const { return m_viewAnim.has_value(); }
    // The land has faded in.
    bool introDone() const { return m_intro.progress(m_time) >= 1; }
    // The fitted projection (identity without room).
    NaturalEarth projection() const;

    // The node nearest to `position` on the screen, strictly within 18 px, ignoring dimmed nodes and nodes
    // without a finite position; the earlier node wins a tie.
    static std::optional<int> hitTest(const QList<MapNode>& nodes, const MapPainter& view, QPointF position);

    // Sets zoom and pan at once (zoom clamped to 1 … 7, pan clamped); non-finite values are refused.
    void setView(QPointF pan, qreal zoom);
    // The canvas's parts that views laid over it hide, in its coordinates; labels keep out of them.
    void setLabelCover(const QList<QRectF>& cover);
    const QList<QRectF>& labelCover() const { return m_labelCover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A value over canvas time.
    struct Animation
    {
        qint64 start = 0;
        int duration = 0;
        QEasingCurve::Type curve = QEasingCurve::Linear;
        qreal progress(qint64 now) const;
    };
    struct ViewAnimation
    {
        Animation time;
        qreal fromZoom = 1;
        qreal toZoom = 1;
        QPointF fromPan;
        QPointF toPan;
    };
    struct Pointer
    {
        QPointF press;
        int points = 0;
        qreal startSpan = 0;
        bool moved = false;
    };

    // What the canvas showed when it last asked for a repaint.
    struct Shown
    {
        MapPainter map;
        QSize size;
        qreal dpr = 1;
        Brightness brightness = Brightness::dark;
    };

    void onFrame();
    Shown shownNow() const;
    // A change of view, parameters or hover: the whole canvas.
    void repaintAll();
    // A frame: only what moved since the last repaint asked for, unless the size, pixel ratio or palette changed.
    void repaintMoved();
    bool readReducedMotion() const;
    const MapNode* selected() const;
    QPointF toScreen(QPointF lonLat) const;
    QPointF clampPan(QPointF pan, qreal zoom) const;
    void zoomBy(qreal factor, std::optional<QPointF> focal = std::nullopt);
    void animateTo(QPointF pan, qreal zoom);
    void resetView();
    void flyToSelection();
    std::optional<int> nodeAt(QPointF position) const;
    void handleTap(QPointF position);
    void setHovered(std::optional<int> id);
    void updateCursor();
    void viewChanged();
    void gestureStart(QPointF focal);
    void gestureUpdate(QPointF focal, qreal scale);
    void pointerDown(QPointF position);
    void pointerMove(QPointF position);
    void pointerUp(QPointF position);
    bool touch(QTouchEvent* event);
    void layoutZoomStack();
    MapPainter painterNow() const;

    QList<QRectF> labelCoverNow() const;

    MapCanvasOptions m_options;
    QList<QRectF> m_labelCover;
    FrameClock* m_clock;
    ZoomStack* m_zoomStack;
    Params m_params;
    bool m_hasParams = false;
    qint64 m_time = 0;
    std::optional<int> m_lastFrame;
    bool m_reducedMotion = false;
    Animation m_intro{0, 800, QEasingCurve::Linear};
    Animation m_arc{0, 900, QEasingCurve::Linear};
    bool m_arcRunning = false;
    std::optional<ViewAnimation> m_viewAnim;
    qreal m_zoom = 1;
    QPointF m_pan;
    qreal m_gestureZoom = 1;
    QPointF m_gesturePan;
    QPointF m_gestureFocal;
    std::optional<int> m_hoveredId;
    mutable std::optional<NaturalEarth> m_proj;
    std::optional<Pointer> m_pointer;
    MapPaintCache m_cache;
    std::optional<Shown> m_shown;
};
