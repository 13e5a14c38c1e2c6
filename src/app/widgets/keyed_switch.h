#pragma once

#include <memory>
#include <optional>

#include <QEasingCurve>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class FrameClock;

// Shows one child at a time, keyed: a new key cross-fades to a new child. The outgoing child is captured
// and deleted at once; the incoming one slides into place beneath an overlay that paints `bg` at 1 − its
// opacity and the fading capture on top. No opacity effect is used, so the children keep their own effects.
class KeyedSwitch : public QWidget
{
    Q_OBJECT
public:
    struct Motion
    {
        int durationMs = 260;
        QEasingCurve::Type incoming = QEasingCurve::OutCubic;
        QEasingCurve::Type outgoing = QEasingCurve::InCubic;
        // Where the incoming child starts and the outgoing one ends, as a share of its height.
        qreal slide = 0.015;
    };

    explicit KeyedSwitch(Motion motion, QWidget* parent = nullptr);
    explicit KeyedSwitch(QWidget* parent = nullptr)
        : KeyedSwitch(Motion{}, parent)
    { }

    // Shows `child` under `key`. With the key shown already, nothing happens and `child` is dropped: the
    // switch keeps the child it has. The first child shows without a transition.
    void switchTo(int key, std::unique_ptr<QWidget> child);
    std::optional<int> key() const { return m_key; }
    QWidget* current() const { return m_current; }
    bool isSwitching() const;
    // 0 to 1 through the running switch; 1 when still.
    qreal progress() const;
    FrameClock* clock() const { return m_clock; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Cover;
    void place();
    void settle();

    Motion m_motion;
    FrameClock* m_clock;
    Cover* m_cover;
    std::optional<int> m_key;
    QPointer<QWidget> m_current;
    QPixmap m_outgoing;
    int m_startedAt = 0;
    bool m_running = false;
};
