#pragma once

#include <functional>
#include <tuple>

#include <QWidget>

#include "screens/home_texts.h"
#include "widgets/kept_picture.h"
#include "widgets/transition.h"

class FrameClock;

// The home's 52 px connect button: its label, mark and fill from a `ConnectLook`. A changed look cross-fades over
// 200 ms and the glow under a button that can connect eases over 260 ms. Tab reaches it; Space, Enter and a click
// press it while enabled.
class HomeConnectButton : public QWidget
{
    Q_OBJECT
public:
    HomeConnectButton(const ConnectLook& look, std::function<void()> onPress, QWidget* parent = nullptr);
    ~HomeConnectButton() override;

    void setLook(const ConnectLook& look);
    void setOnPress(std::function<void()> onPress) { m_onPress = std::move(onPress); }
    const ConnectLook& look() const { return m_look; }
    QString text() const { return m_look.label; }
    // 0 to 1: how much of the glow shows now.
    qreal glow() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override { return {300, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Glow;
    // The looks at fade `t` and the focus ring.
    void paintFace(QPainter& painter, qreal t) const;
    void paintLook(QPainter& painter, const ConnectLook& look, qreal opacity) const;
    void press();
    bool moves() const;
    int now() const;

    ConnectLook m_look;
    ConnectLook m_previous;
    std::function<void()> m_onPress;
    FrameClock* m_clock;
    Transition m_fade;
    Transition m_glow;
    bool m_pressed = false;
    // The settled face: look and pressed.
    KeptPicture<std::tuple<ConnectLook, bool>> m_settled;
};
