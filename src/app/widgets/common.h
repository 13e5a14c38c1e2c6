#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "widgets/elided_line.h"
#include "widgets/kept_picture.h"

class FrameClock;
class InkRipple;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QPainterPath;
class QVBoxLayout;

using TapAction = std::function<void()>;

// A press that ends with a release inside while still pressed is a tap; hiding the view ends a press.
class TapTracker
{
public:
    void press() { m_pressed = true; }
    // True when the release completes a tap.
    bool release(bool inside)
    {
        const bool tap = m_pressed && inside;
        m_pressed = false;
        return tap;
    }
    void cancel() { m_pressed = false; }
    bool isPressed() const { return m_pressed; }

private:
    bool m_pressed = false;
};

// The tap handling of a tappable box: its action, the ripple it paints and the press that may become a tap.
// Without an action the box takes no presses and shows the cursor of whatever lies beneath.
class RippleTap
{
public:
    explicit RippleTap(QWidget* view);
    ~RippleTap();

    void setAction(TapAction action);
    // Whether a ripple shows, growing or fading.
    bool isShowing() const;
    void paint(QPainter& painter, const QPainterPath& clip);
    void press(const QMouseEvent& event);
    void release(const QMouseEvent& event);
    void cancel();
    bool hasAction() const { return static_cast<bool>(m_action); }
    // Runs the action as a completed tap would; nothing without one.
    void trigger();

private:
    QWidget* m_view;
    TapAction m_action;
    std::unique_ptr<InkRipple> m_ripple;
    TapTracker m_tap;
};

// Shows `child` with the click cursor while enabled; otherwise the cursor of whatever lies beneath.
class Clickable : public QWidget
{
    Q_OBJECT
public:
    Clickable(QWidget* child, bool enabled, QWidget* parent = nullptr);
    void setClickEnabled(bool enabled);
    bool isClickEnabled() const { return m_enabled; }

    // The click cursor on `view` while it takes taps, otherwise the cursor of whatever lies beneath.
    static void showCursor(QWidget& view, bool clickable);

private:
    bool m_enabled = false;
};

// A box filled `surface` with a 1 px `border` outline; with `onTap` a ripple and taps.
class KorvCard : public QWidget
{
    Q_OBJECT
public:
    KorvCard(QWidget* child, qreal padding, qreal radius, TapAction onTap = {}, QWidget* parent = nullptr);
    ~KorvCard() override;
    void setOnTap(TapAction onTap);

    // The card's look, shared with views drawn like a card.
    static void paintBox(QPainter& painter, const QRectF& rect, qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_radius;
    RippleTap m_tap;
};

// A settings row: glyph box, title with an optional subtitle, an optional trailing view, an optional divider.
// A row that opens something takes Tab focus, and Space or Enter opens it as a tap does.
class KorvListRow : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString title{};
        std::optional<QString> subtitle{};
        char32_t icon = 0;
        QWidget* trailing = nullptr;
        TapAction onTap{};
        bool divider = false;
    };
    explicit KorvListRow(Options options, QWidget* parent = nullptr);
    ~KorvListRow() override;

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    // A theme glyph by codepoint; 0 leaves the box empty.
    void setIcon(char32_t icon);
    void setOnTap(TapAction onTap);
    // A 1 px line along the bottom, inside the clip shape; the row grows by it.
    void setDivider(bool divider);
    bool hasDivider() const { return m_divider; }

    // The texts as shown after eliding.
    QString text() const;
    QString subtitleText() const;

    // The rounded box the row sits in, in the row's coordinates: the ripple and the divider stay inside it.
    void setClipShape(std::function<QPainterPath()> shape);

    // What a row shows, for this widget and for rows painted in a KorvRowList.
    struct Look
    {
        const ElidedLine* title = nullptr;
        // None or empty: a one-line row.
        const ElidedLine* subtitle = nullptr;
        // When set, the subtitle in up to `subtitleLines` lines instead.
        const ElidedLines* wrappedSubtitle = nullptr;
        int subtitleLines = 1;
        char32_t icon = 0;
        // The trailing view's width; 0 without one.
        qreal trailingWidth = 0;
        bool divider = false;
    };
    // The glyph box, the texts and the divider of a row in `rect`; the divider stays inside `clip`.
    static void paintRow(QPainter& painter, const QRectF& rect, const Look& look, const QPainterPath& clip);
    // The height of a row with or without a subtitle and with a trailing view that high (0 without one).
    static int rowHeight(bool subtitle, qreal trailingHeight, bool divider, int subtitleLines = 1);
    // A subtitle wraps to a second line before it is cut; the whole texts show in the tooltip when cut.
    static constexpr int subtitleMaxLines = 2;
    // The texts' box of a row in `rect`.
    static QRectF textRect(const QRectF& rect, const Look& look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeTrailing();
    Look look() const;
    // The look wherever the row is laid out: the trailing view at its size hint's width.
    Look laidOutLook() const;
    bool hasSubtitle() const;
    int subtitleLinesAt(int width) const;
    QString cutText() const;

    ElidedLine m_title;
    std::optional<ElidedLine> m_subtitle;
    std::optional<ElidedLines> m_wrappedSubtitle;
    char32_t m_icon;
    QPointer<QWidget> m_trailing;
    bool m_divider;
    std::function<QPainterPath()> m_clipShape;
    RippleTap m_tap;
};

// A captioned box of rows, clipped to its rounded corners.
class KorvSection : public QWidget
{
    Q_OBJECT
public:
    KorvSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent = nullptr);

    // The rows not hidden: conditional rows are hidden, not rebuilt.
    int rowCount() const;
    QString text() const { return m_caption; }
    // The box below the caption, in the section's coordinates.
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QList<QWidget*> m_rows;
};

// Sections as a masonry: 3 columns from 1180 px, 2 from 720, else 1; each section joins the lightest column.
// Placed again when the column count or a section's count of shown rows changes.
class KorvSectionGrid : public QWidget
{
    Q_OBJECT
public:
    explicit KorvSectionGrid(const QList<KorvSection*>& sections, QWidget* parent = nullptr);

    static int columnsFor(int width);
    // The column of each section, in their order.
    static QList<int> placement(const QList<int>& rowCounts, int columns);
    QList<int> columnOf() const { return m_placement; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place(int columns);
    void relayOut();
    QList<int> rowCounts() const;
    int layOut(int width, bool apply) const;

    QList<KorvSection*> m_sections;
    int m_columns = 0;
    QList<int> m_placedCounts;
    QList<int> m_placement;
};

// A 40 x 23 switch. It never flips itself: a tap, Space or Enter asks `onChanged`, and the knob slides when the
// owner sets the new value. It takes Tab focus; it fills its box, so the row holding it draws its focus ring.
class KorvSwitch : public QWidget
{
    Q_OBJECT
public:
    KorvSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged) { m_onChanged = std::move(onChanged); }
    // 0 off, 1 on, between while sliding.
    qreal knobPosition() const;
    FrameClock* clock() const { return m_clock; }

    // The switch's picture in a 40 x 23 box at `topLeft`: the knob at `position` (0 off, 1 on), the colours
    // at `colourAt` between the off and on looks. Shared with rows painted in a KorvRowList.
    static void paint(QPainter& painter, QPointF topLeft, qreal position, qreal colourAt);

    QSize sizeHint() const override { return {40, 23}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal progress() const;

    bool m_value;
    std::function<void(bool)> m_onChanged;
    FrameClock* m_clock;
    bool m_sliding = false;
    qreal m_from = 0;
    int m_startedAt = 0;
    TapTracker m_tap;
};

// The app mark: an accent square with a shield, casting an accent shadow past its box.
class KorvMark : public QWidget
{
    Q_OBJECT
public:
    explicit KorvMark(qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

// The main call to action: accent (or danger) box with a sweeping sheen, a spinner while busy and, when a busy
// action can be cancelled, a cross and "Tap to cancel".
class PrimaryActionButton : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString label{};
        TapAction onTap{};
        bool busy = false;
        bool danger = false;
        QString busyLabel{};
        TapAction onCancel{};
        qreal height = 44;
    };
    explicit PrimaryActionButton(Options options, QWidget* parent = nullptr);
    ~PrimaryActionButton() override;

    // A rebuild keeps the running sheen.
    void setOptions(Options options);
    QString text() const;
    bool isCancellable() const;
    bool sheenShown() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void apply();
    TapAction action() const;

    Options m_options;
    ElidedLine m_text;
    FrameClock* m_clock;
    TapTracker m_tap;
};

// A pill with a dot (pulsing when asked) or a glyph and an upper-case label.
class StatusPill : public QWidget
{
    Q_OBJECT
public:
    StatusPill(const QString& label, const QColor& color, bool pulse, char32_t icon = 0, QWidget* parent = nullptr);

    void setLook(const QString& label, const QColor& color, bool pulse, char32_t icon = 0);
    QString text() const { return m_label.source(); }
    // 0 to 1 and back over 4,400 ms; 0 while still.
    qreal pulsePhase() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override;
    // The height of every pill: its font's line and the padding.
    static int preferredHeight();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF dotCentre() const;
    // What a pulse frame changes.
    QRect dotArea() const;
    // The pulse phase in the glow's steps.
    int glowStep() const;

    ElidedLine m_label;
    QColor m_color;
    bool m_pulse;
    char32_t m_icon;
    FrameClock* m_clock;
    int m_paintedStep = -1;
    // The label as shown, its colour and its left edge.
    KeptPicture<std::tuple<QString, QColor, qreal>> m_labelPicture;
};

// A thin progress bar: `accent`, `warn` from 75 %, `danger` from 90 %.
class QuotaBar : public QWidget
{
    Q_OBJECT
public:
    QuotaBar(qreal percent, qreal height, QWidget* parent = nullptr);

    void setPercent(qreal percent);
    // The filled share, 0 to 1.
    qreal fill() const;
    QColor fillColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_percent;
    qreal m_height;
};

// A sparkline of `values` in `rect`: scaled to the largest value, optionally filled below with a fading wash.
// `dashes` (lengths in stroke widths) breaks the line, so a line beneath it shows where the two meet.
void paintSpark(QPainter& painter, const QRectF& rect, const QList<qreal>& values, const QColor& colour,
                qreal strokeWidth, bool fill, const QList<qreal>& dashes = {});

class MiniSpark : public QWidget
{
    Q_OBJECT
public:
    MiniSpark(const QList<qreal>& values, const QColor& color, qreal height, qreal strokeWidth, bool fill,
              QWidget* parent = nullptr);
    void setValues(const QList<qreal>& values);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qreal> m_values;
    QColor m_color;
    qreal m_height;
    qreal m_strokeWidth;
    bool m_fill;
};

// A card with a labelled figure and its recent history.
class SpeedTile : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString label{};
        QString value{};
        QString unit{};
        char32_t icon = 0;
        QColor color{};
        QList<qreal> history{};
        bool fill = true;
    };
    explicit SpeedTile(Options options, QWidget* parent = nullptr);
    void setOptions(Options options);
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options m_options;
    ElidedLine m_label;
    ElidedLine m_value;
};

// Four bars lit by latency: 4 under 20 ms, 3 under 32, 2 under 55, else 1; none without a measurement.
class SignalBars : public QWidget
{
    Q_OBJECT
public:
    explicit SignalBars(std::optional<int> ms, QWidget* parent = nullptr);
    void setMs(std::optional<int> ms);
    static int litBars(std::optional<int> ms);
    // The 15 x 11 bars with their top-left corner at `topLeft`, for views that paint rows themselves.
    static void paint(QPainter& painter, QPointF topLeft, std::optional<int> ms);
    QSize sizeHint() const override { return {15, 11}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> m_ms;
};

// A protocol name in a chip of the protocol's colour.
class ProtoChip : public QWidget
{
    Q_OBJECT
public:
    ProtoChip(const QString& protocol, const QString& label, QWidget* parent = nullptr);
    QString text() const { return m_label.source(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_protocol;
    ElidedLine m_label;
};

// A country's flag in a rounded box, or up to two letters when there is no flag for the code.
class CountryFlagBox : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString code{};
        QString name{};
        qreal width = 40;
        qreal height = 30;
        bool selected = false;
        qreal radius = 5;
    };
    explicit CountryFlagBox(Options options, QWidget* parent = nullptr);
    void setOptions(Options options);

    // A flag for the trimmed, upper-cased code in the bundled set.
    static bool hasFlag(const QString& code);
    // The letters shown without a flag: ASCII letters and digits of the code (of the name when the code is
    // empty), upper-cased, at most two; "?" when none.
    static QString fallbackLetters(const QString& code, const QString& name);
    // The letters shown, or nothing when the flag shows.
    QString text() const;
    static void paint(QPainter& painter, const QRectF& box, const Options& options);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options m_options;
};

// A round flag chip (38 at every use) with the letters as fallback.
class FlagChip : public QWidget
{
    Q_OBJECT
public:
    FlagChip(const QString& code, const QString& name, qreal size = 38, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
    QString m_name;
    qreal m_size;
};
