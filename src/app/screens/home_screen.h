#pragma once

#include <functional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "theme.h"
#include "widgets/once_per_turn.h"

class AppState;
class SimpleHome;
struct HostServices;

// The Connect page: the view-mode switch ("Detailed" or "Simple") over the body the `home_detailed` preference
// picks, on the page glow. It queues one refresh per turn of the loop when the state changes; the body is made
// anew only when the preference flips.
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    HomeScreen(AppState& state, HostServices& host, std::function<void()> openLocations, QWidget* parent = nullptr);
    ~HomeScreen() override;

    bool isDetailed() const { return m_detailed; }
    bool isWide() const;
    // The simple body while it shows, else nothing.
    SimpleHome* simpleHome() const;
    QWidget* body() const { return m_body; }
    QWidget* viewModeBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ViewModeBar;

    void queueRefresh();
    void refresh();
    void place();
    void makeBody();
    bool storedDetailed() const;
    double bottomSpace() const;

    AppState& m_state;
    HostServices& m_host;
    std::function<void()> m_openLocations;
    bool m_detailed;
    OncePerTurn m_refreshTurn{this, [this] { refresh(); }};
    ViewModeBar* m_bar;
    QPointer<QWidget> m_body;
    // The glow behind the page, painted once per size, pixel ratio and brightness: the orb's frames repaint it.
    struct GlowKey
    {
        QSize size;
        qreal ratio = 0;
        Brightness brightness = Brightness::dark;
        bool operator==(const GlowKey&) const = default;
    };
    QPixmap m_glow;
    GlowKey m_glowKey;
};
