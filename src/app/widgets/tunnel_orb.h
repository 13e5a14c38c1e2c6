#pragma once

#include <functional>

#include <QWidget>

#include "services/vpn/vpn_engine.h"

class FrameClock;
class QPainter;

// The big connect control: a sphere showing the tunnel state, two dashed orbits and, while connected, ripples
// and a breathing glow. The control is a square of size + 80; glow and ripples paint past it.
class TunnelOrb : public QWidget
{
    Q_OBJECT
public:
    TunnelOrb(VpnState state, qreal size, std::function<void()> onTap, QWidget* parent = nullptr);
    ~TunnelOrb() override;

    void setState(VpnState state);
    void setOnTap(std::function<void()> onTap);
    // The sphere's diameter; the control stays a square of size + 80.
    void setOrbSize(qreal size);
    VpnState state() const { return m_state; }
    qreal orbSize() const { return m_size; }
    FrameClock* clock() const { return m_clock; }
    // Whether the picture moves: connected with motion allowed.
    bool isMoving() const;

    // One frame of an orb of sphere diameter `size` centred on `centre`, `ms` into its animation, layers from
    // the back: ripples, orbits, glow, sphere, highlight, glyph. Widget, bench and tools paint through it.
    static void paintFrame(QPainter& painter, QPointF centre, VpnState state, qreal size, int ms);
    // How far past the control's square a frame of that size paints.
    static qreal overflow(qreal size);
    // The number of dashes of a ring of radius `radius` with that dash and gap.
    static int dashCount(qreal radius, qreal dash, qreal gap);

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int frameMs() const;
    friend class TunnelOrbEffect;

    VpnState m_state;
    qreal m_size;
    std::function<void()> m_onTap;
    FrameClock* m_clock;
    bool m_pressed = false;
};
