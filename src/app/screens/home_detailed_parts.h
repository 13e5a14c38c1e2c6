#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "screens/home_detailed_texts.h"
#include "widgets/common.h"
#include "widgets/elided_line.h"

class CountryFlagBox;
class FrameClock;
class QHBoxLayout;
class QPaintEvent;
class QPainter;
class SpeedTile;

// The pill of the tunnel's state: a status dot, pulsing while connecting, and the state in capitals.
class HomeStatePill : public QWidget
{
    Q_OBJECT
public:
    explicit HomeStatePill(QWidget* parent = nullptr);
    void setState(VpnState state);
    QString text() const { return m_pill.text; }
    bool pulsing() const { return m_pulse; }
    // The dot's strength, 0.35 to 1 while pulsing (900 ms each way), 1 otherwise.
    qreal dotStrength() const;
    FrameClock* clock() const { return m_clock; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DetailedHomeTexts::Pill m_pill;
    bool m_pulse = false;
    FrameClock* m_clock;
    // Measured once per text: the status bar asks on every paint.
    mutable std::optional<QSize> m_hint;
};

// Labelled values in a row that wraps: 16 px between items, 2 px between lines.
class HomeMetaLine : public QWidget
{
    Q_OBJECT
public:
    explicit HomeMetaLine(QWidget* parent = nullptr);
    void setItems(const QList<DetailedHomeTexts::MetaItem>& items, bool compact);
    // "Label value" of each item as shown.
    QStringList shownItems() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Placed
    {
        QRectF label;
        QRectF value;
        QString valueText;
    };
    // The items placed in `width`, kept for the last width until the items change: a sample's layout asks for the
    // height twice before the paint, each time measuring and eliding every text.
    const QList<Placed>& place(qreal width) const;
    QList<Placed> placeNow(qreal width) const;

    QList<DetailedHomeTexts::MetaItem> m_items;
    bool m_compact = false;
    mutable std::optional<std::pair<qreal, QList<Placed>>> m_placed;
};

// The status bar's connect button: accent, or danger-tinted when connected; a spinner and the busy label while
// busy; disabled without an action.
class HomeBarButton : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString label{};
        TapAction onTap{};
        bool danger = false;
        bool busy = false;
        QString busyLabel{};
    };
    explicit HomeBarButton(QWidget* parent = nullptr);
    void setOptions(Options options);
    QString text() const { return m_options.busy ? m_options.busyLabel : m_options.label; }
    bool isBusy() const { return m_options.busy; }
    bool hasAction() const { return static_cast<bool>(m_options.onTap); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Options m_options;
    FrameClock* m_clock;
    TapTracker m_tap;
    // Measured once per label: the status bar asks on every paint.
    mutable std::optional<QSize> m_hint;
};

// Whether a repaint's region reaches text laid out in `box`, with room for glyphs that overhang it.
bool paintReaches(const QPaintEvent& event, const QRectF& box);

// The box of the map's floating panels: `surface` at 0.9 with a `border` outline, radius 12.
void paintHomePanel(QPainter& painter, const QRectF& rect);
// The shadow the map home paints beneath a panel's `rect`: shadow(0.45), 14 px down, blur 34.
void paintHomePanelShadow(QPainter& painter, const QRectF& rect);

// The current server: flag, name, place and address, the ping's dot and the two speed tiles.
// The whole card takes taps (and Space or Enter) with a ripple.
class HomeServerCard : public QWidget
{
    Q_OBJECT
public:
    struct Values
    {
        std::optional<ServerConfig> server{};
        std::optional<int> ping{}; // an entry of the state's pings; negative for a failure
        VpnStats stats{};
        QList<qreal> downHistory{};
        QList<qreal> upHistory{};
    };
    explicit HomeServerCard(QWidget* parent = nullptr);
    ~HomeServerCard() override;
    void setValues(const Values& values);
    void setOnTap(TapAction onTap);
    QString titleText() const { return m_title.source(); }
    QString subtitleText() const { return m_subtitle.source(); }
    std::optional<int> pingDot() const { return m_ping; }
    SpeedTile* downloadTile() const { return m_download; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeChildren();

    CountryFlagBox* m_flag;
    SpeedTile* m_download;
    SpeedTile* m_upload;
    RippleTap m_tap;
    TapAction m_onTap;
    ElidedLine m_title;
    ElidedLine m_subtitle;
    std::optional<int> m_ping;
};

// One guard: its glyph and label in the tone's colour; the value shows in the tooltip.
class HomeGuardChip : public QWidget
{
    Q_OBJECT
public:
    explicit HomeGuardChip(QWidget* parent = nullptr);
    void setChip(const DetailedHomeTexts::Chip& chip);
    const DetailedHomeTexts::Chip& chip() const { return m_chip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DetailedHomeTexts::Chip m_chip;
};

// "SECURITY", the summary and the guard chips in a wrapping row.
class HomeSecurityPanel : public QWidget
{
    Q_OBJECT
public:
    explicit HomeSecurityPanel(QWidget* parent = nullptr);
    void setValues(const QList<DetailedHomeTexts::Chip>& chips, const DetailedHomeTexts::Summary& summary);
    const DetailedHomeTexts::Summary& summary() const { return m_summary; }
    QList<HomeGuardChip*> chips() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the chips for `width` (when `apply`) and answers the height they take.
    int layOut(int width, bool apply) const;

    QList<HomeGuardChip*> m_chips;
    DetailedHomeTexts::Summary m_summary;
    ElidedLine m_summaryLine;
};
