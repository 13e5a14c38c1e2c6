#pragma once

#include <optional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "theme.h"

class FrameClock;
class ManualFrameClock;
class QAbstractScrollArea;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QVBoxLayout;

// The narrow layout's sheet over the map: a grab handle, a header, a list and a footer, from 0.62 to 0.92 of
// the page's height, snapping to either. Its body and list are opaque, so map frames never repaint them; the
// rounded top is one cached picture and the shadow above it a sibling that takes no input.
class LocationsSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal smallest = 0.62;
    static constexpr qreal largest = 0.92;

    explicit LocationsSheet(QWidget* parent = nullptr);
    ~LocationsSheet() override;

    // The header, list and footer go into these; the list fills the space between.
    QVBoxLayout* headerLayout() const { return m_headerLayout; }
    QVBoxLayout* listLayout() const { return m_listLayout; }
    QVBoxLayout* footerLayout() const { return m_footerLayout; }
    QWidget* header() const { return m_header; }
    QWidget* body() const { return m_body; }
    QWidget* handle() const { return m_handle; }
    // Wheel and touch scrolls on this list move the sheet first.
    void setList(QAbstractScrollArea* list);

    // The page the sheet sits in, in its parent's coordinates: it keeps to the bottom edge.
    void setPage(const QRect& page);
    // The share of the page's height it takes now.
    qreal extent() const { return m_extent; }
    bool isSettling() const { return m_animation.has_value(); }

    // A drag of `dy` pixels on the handle or the header (down is positive), applied at once.
    void dragBy(qreal dy);
    // The end of such a drag: to the largest size from 0.77, else the smallest (220 ms).
    void settle();
    // A tap on the handle, or Space or Enter on it: to the smallest size from 0.77, else the largest (260 ms).
    // Up and Down on the handle grow and shrink it (220 ms).
    void toggle();
    // Plays the entry (500 ms: it fades in as it rises 60 px into place).
    void enter();
    qreal entryOffset() const;
    qreal entryOpacity() const;
    FrameClock* clock() const { return m_clock; }
    void follow(ManualFrameClock* timeLine);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Animation
    {
        qreal from = 0;
        qreal to = 0;
        int start = 0;
        int duration = 0;
    };
    struct Key
    {
        int width = 0;
        qreal ratio = 0;
        Brightness brightness = Brightness::dark;
        bool operator==(const Key&) const = default;
    };

    bool attached() const;
    void animateTo(qreal target, int duration);
    void tick();
    void fade();
    void place();
    void followShadow();
    bool press(QPointF global);
    void moveTo(QPointF global);
    void release(QPointF global, bool onHandle);
    bool listWheel(QWheelEvent* event);
    bool handleKey(const QKeyEvent& key);
    bool listTouch(QMouseEvent* event);

    QWidget* m_body;
    QWidget* m_handle;
    QWidget* m_header;
    QVBoxLayout* m_headerLayout;
    QVBoxLayout* m_listLayout;
    QVBoxLayout* m_footerLayout;
    QPointer<QWidget> m_shadow;
    QPointer<QAbstractScrollArea> m_list;
    QPointer<QWidget> m_listViewport;
    FrameClock* m_clock;
    QRect m_page;
    qreal m_extent = smallest;
    std::optional<Animation> m_animation;
    std::optional<int> m_entryStart;
    // A drag on the handle or the header: where the pointer was last, and whether it moved past a tap.
    std::optional<QPointF> m_drag;
    QPointF m_dragStart;
    bool m_dragMoved = false;
    bool m_dragOnHandle = false;
    // A touch on the list that moves the sheet.
    std::optional<qreal> m_touchY;
    bool m_touchMovedSheet = false;
    Key m_key;
    QPixmap m_top;
};
