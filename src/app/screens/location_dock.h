#pragma once

#include <functional>
#include <optional>
#include <tuple>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "models/server_config.h"
#include "widgets/kept_picture.h"
#include "widgets/korv_button.h"

class FrameClock;
class ManualFrameClock;
class PrimaryActionButton;

// The bar of the selected server along the map's bottom: flag, name, address, latency and load, the favourite
// button and the connect button. Its body is one cached picture (keyed by content, size, pixel ratio and
// brightness), since every map frame repaints it. Each new server enters anew (450 ms: it fades in and rises
// 14 px) and its load meter grows over 500 ms; a rebuild of the same server replays neither.
class LocationDock : public QWidget
{
    Q_OBJECT
public:
    struct Content
    {
        ServerConfig server;
        std::optional<int> ms{};
        bool favourite = false;
        bool connectedHere = false;
        bool busy = false;
    };

    explicit LocationDock(QWidget* parent = nullptr);
    ~LocationDock() override;

    void setContent(Content content);
    const std::optional<Content>& content() const { return m_content; }
    // Places the dock with its bottom-left resting at `rest`'s; the height follows the width.
    void placeIn(const QRect& rest);
    int heightFor(int width) const;
    // Where the dock stands once it has entered.
    QRect restingGeometry() const;

    std::function<void()> onFavourite;
    std::function<void()> onConnect;
    std::function<void()> onCancel;

    PrimaryActionButton* connectButton() const { return m_connect; }
    QAbstractButton* favouriteButton() const { return m_favourite; }
    // The texts as painted, in order: name, address, latency, then "load" and the percentage when known.
    QStringList shownTexts() const;
    // 0 to 1: the entry, and the meter's share of the track.
    qreal entryProgress() const;
    qreal meterFill() const;
    FrameClock* clock() const { return m_clock; }
    // Tools drive the entry and the meter on a shared time line.
    void follow(ManualFrameClock* timeLine);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Line;
    void startEntry();
    void tick();
    void layOutChildren();
    void place();
    Line lineFor(qreal width) const;
    void paintBody(QPainter& painter, const Line& line) const;
    void applyButtons();
    void followShadow();
    qreal columnWidth(int width) const;

    std::optional<Content> m_content;
    QRect m_rest;
    PrimaryActionButton* m_connect;
    KorvButton* m_favourite;
    QPointer<QWidget> m_shadow;
    FrameClock* m_clock;
    int m_entryStart = 0;
    bool m_entering = false;
    bool m_growing = false;
    // The shown texts, the favourite and whether connected here.
    KeptPicture<std::tuple<QStringList, bool, bool>> m_body;
};
