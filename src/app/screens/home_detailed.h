#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "models/server_config.h"
#include "widgets/host_services.h"
#include "widgets/map/map_canvas.h"
#include "widgets/once_per_turn.h"

class AppState;
class ElidedLabel;
class ErrorPanel;
class HomeBarButton;
class HomeMetaLine;
class HomeSecurityPanel;
class HomeServerCard;
class HomeStatePill;
class ManualFrameClock;
class PrimaryActionButton;
class UpdateBanner;

// The map home of the Connect page: the world map with the user's home, every server and the arc, under a
// status bar with the notices, beside the current server's card and the security panel. Wide from a window
// 820 px wide; below that one column with the connect button. It keeps one map and rebuilds its views in
// place once per turn of the loop after the state changes.
struct DetailedHomeOptions
{
    // The map's time comes from here (tests, pictures).
    ManualFrameClock* timeLine = nullptr;
};

class DetailedHome : public QWidget
{
    Q_OBJECT
public:
    DetailedHome(AppState& state, HostServices host, std::function<void()> openLocations, QWidget* parent = nullptr,
                 DetailedHomeOptions options = {});
    ~DetailedHome() override;

    bool isWide() const { return m_wide; }
    static bool wideFor(int windowWidth) { return windowWidth >= 820; }
    MapCanvas* map() const { return m_map; }
    // How many times the map's nodes were built from the server list.
    int nodeBuilds() const { return m_nodeBuilds; }
    // The shown server: the active one, else the selected one.
    std::optional<ServerConfig> shownServer() const;

    // Its views, for tests and pictures.
    QString routeText() const;
    HomeStatePill* statePill() const;
    HomeMetaLine* metaLine() const;
    HomeBarButton* barButton() const;
    HomeServerCard* serverCard() const { return m_serverCard; }
    HomeSecurityPanel* securityPanel() const { return m_security; }
    PrimaryActionButton* connectButton() const { return m_connect; }
    UpdateBanner* banner() const { return m_banner; }
    ErrorPanel* errorPanel() const { return m_errorPanel; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StatusBar;
    class Shadows;

    static QCoro::Task<> select(QPointer<AppState> state, ServerConfig server);

    void queueRebuild();
    void rebuild();
    void rebuildMap(const std::optional<ServerConfig>& shown);
    void place();
    void onMapSelect(int id);

    AppState& m_state;
    HostServices m_host;
    std::function<void()> m_openLocations;
    bool m_wide = true;
    // The preferences said to be unreadable, once each while the page lives.
    QSet<QString> m_unreadable;
    OncePerTurn m_rebuildTurn{this, [this] { rebuild(); }};
    QPointer<QWidget> m_watchedWindow;

    MapCanvas* m_map;
    Shadows* m_cardShadow;
    Shadows* m_securityShadow;
    StatusBar* m_statusBar;
    UpdateBanner* m_banner;
    ErrorPanel* m_errorPanel;
    HomeServerCard* m_serverCard;
    HomeSecurityPanel* m_security;
    PrimaryActionButton* m_connect;

    // What the map's nodes were last built from.
    QList<ServerConfig> m_nodeServers;
    QHash<qint64, int> m_nodePings;
    bool m_hasNodes = false;
    bool m_mapParamsSet = false;
    // The servers' nodes without latencies, and with them.
    QList<MapNode> m_baseNodes;
    QList<MapNode> m_nodes;
    int m_nodeBuilds = 0;
};
