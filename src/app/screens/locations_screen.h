#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "models/client_origin.h"
#include "models/location_source.h"
#include "models/server_config.h"
#include "screens/location_sections.h"
#include "widgets/map/map_canvas.h"
#include "widgets/once_per_turn.h"

class AppState;
class LocationDock;
class LocationFilterTabs;
class LocationHud;
class LocationListView;
class LocationSummary;
class LocationsSheet;
class PrimaryActionButton;
class PromptField;
class QKeyEvent;
class Storage;
class TestAllButton;

// The Locations page: every server of the enabled sources in a searchable, filterable list beside the map
// (from 900 px) or in a sheet over it, the latency test, selection, connect and the per-server editors. It keeps
// only view state (search, filter) for one visit; everything else is read from the state at each rebuild,
// which `changed` queues once per event-loop turn and the page's own changes run at once.
class LocationsScreen : public QWidget
{
    Q_OBJECT
public:
    // `afterConnect` runs when a connect started here returns while the page is still shown.
    LocationsScreen(AppState& state, std::function<void()> afterConnect, QWidget* parent = nullptr,
                    MapCanvasOptions mapOptions = {});
    ~LocationsScreen() override;

    // Connects to the selected server, when there is one.
    void connectSelected();

    bool isWide() const { return m_wide; }
    LocationFilter filter() const;
    // The servers the search and filter let through, in list order.
    QList<qint64> visibleIds() const;
    // The panel's "12 servers · 3 countries".
    QString countsText() const;
    int rebuildCount() const { return m_rebuilds; }

    MapCanvas* map() const { return m_map; }
    LocationListView* list() const { return m_list; }
    PromptField* searchField() const { return m_search; }
    LocationFilterTabs* filterTabs() const { return m_tabs; }
    TestAllButton* testAll() const { return m_testAll; }
    LocationsSheet* sheet() const { return m_sheet; }
    LocationDock* dock() const { return m_dock; }
    LocationHud* hud() const { return m_hud; }
    LocationSummary* summary() const { return m_summary; }
    PrimaryActionButton* sheetButton() const { return m_sheetButton; }
    QWidget* sidePanel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void queueRebuild();
    // Reads the state, then applies the predicate and the rest of the page.
    void rebuild();
    // What a keystroke or a filter changes: visible servers, sections, rows, counts, the map's dimming.
    void applyPredicate();
    // Cards, dock, sheet header and footer, the test button.
    void applyChrome();
    void layOut();
    void placeShared(bool wide);
    // Down and Enter in the search field; true when the key was taken.
    bool searchKey(const QKeyEvent& key);
    MapCanvas::Params mapParams(QList<MapNode> nodes);
    // The page height the map's padding follows: the narrow layout's; -1 when wide.
    int paddedHeight() const { return m_wide ? -1 : height(); }
    std::optional<int> pingOf(qint64 id) const;
    bool connectedHere() const;
    const ServerConfig* listed(qint64 id) const;

    void select(qint64 id);
    void editServer(qint64 id);
    void toggleFavourite(qint64 id);
    void testAllServers();
    void setFilter(LocationFilter filter);
    void disconnectTunnel();

    // Continuations: each takes its values, and touches the page only through stillShown().
    static bool stillShown(const QPointer<LocationsScreen>& page);
    static void finish(const QPointer<LocationsScreen>& page, const std::optional<QString>& failure);
    static QCoro::Task<> selectTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server);
    static QCoro::Task<> connectTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server,
                                     std::function<void()> afterConnect);
    static QCoro::Task<> favouriteTask(QPointer<LocationsScreen> page, Storage& storage, qint64 id);
    static QCoro::Task<> editTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server, bool favourite);
    static QCoro::Task<> renameTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server);
    static QCoro::Task<> placeTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server);

    AppState& m_state;
    std::function<void()> m_afterConnect;

    // What the last rebuild read.
    QList<ServerConfig> m_servers;
    bool m_serversRead = false;
    QList<LocationSearchKeys> m_keys;
    QList<MapNode> m_baseNodes;
    QList<MapNode> m_nodes;
    QList<LocationSource> m_sources;
    QHash<qint64, int> m_pings;
    QSet<qint64> m_favourites;
    // The preferences said to be unreadable, once each while the page lives.
    QSet<QString> m_unreadable;
    std::optional<ServerConfig> m_selected;
    ClientOrigin m_origin;
    std::optional<QPointF> m_home;
    QList<int> m_visible;
    // The nodes as the predicate dimmed them, kept for a new layout's map parameters.
    QList<MapNode> m_shownNodes;
    // The page height the map's padding was set for: only the narrow layout reads it.
    int m_paddedHeight = -1;
    OncePerTurn m_rebuildTurn{this, [this] { rebuild(); }};
    int m_rebuilds = 0;
    bool m_wide = true;
    bool m_placed = false;
    QPointer<QWidget> m_watchedWindow;

    // Shared by both layouts, moved between them.
    PromptField* m_search;
    LocationFilterTabs* m_tabs;
    TestAllButton* m_testAll;
    LocationListView* m_list;
    // The map area with the canvas, the cards and the dock.
    QWidget* m_mapArea;
    MapCanvas* m_map;
    LocationHud* m_hud;
    LocationDock* m_dock;
    // Wide: the list panel.
    QWidget* m_panel;
    QWidget* m_counts;
    QWidget* m_panelTestAllSlot;
    QWidget* m_panelSearchSlot;
    QWidget* m_panelTabsSlot;
    QWidget* m_panelListSlot;
    // Narrow: the title row and the sheet.
    QWidget* m_titleRow;
    QWidget* m_titleTestAllSlot;
    LocationsSheet* m_sheet;
    LocationSummary* m_summary;
    QWidget* m_sheetSearchSlot;
    QWidget* m_sheetTabsSlot;
    QWidget* m_sheetFooter;
    PrimaryActionButton* m_sheetButton;
};
