#pragma once

#include <functional>
#include <optional>

#include <QPixmap>
#include <QWidget>

#include "models/server_config.h"
#include "widgets/elided_line.h"
#include "widgets/transition.h"

class FlagChip;
class FrameClock;
class ProtoChip;

// The home's card of the shown server: flag, "CURRENT", the name, protocol and latency, and "Change"; the whole
// card opens the locations. When the server changes, the new card fades in from 10 % of its width to the right
// over the old one fading out (340 ms).
class SimpleServerCard : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleServerCard(std::function<void()> onTap, QWidget* parent = nullptr);
    ~SimpleServerCard() override;

    // `latency` in ms, -1 for a failed measurement.
    void setServer(const std::optional<ServerConfig>& server, std::optional<int> latency);
    // The texts the card shows: the name (or the no-server sentence) and the latency.
    QString text() const;
    QString latencyText() const;
    bool isSliding() const;
    QWidget* body() const;
    FrameClock* clock() const { return m_clock; }

    static constexpr int cardHeight = 80;
    QSize sizeHint() const override { return {300, cardHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Body;
    int now() const;

    std::function<void()> m_onTap;
    Body* m_body;
    qint64 m_id = -2;
    FrameClock* m_clock;
    Transition m_slide;
    QPixmap m_outgoing;
    QPixmap m_incoming;
};
