#include "screens/shell_pages.h"

#include <QWidget>

#include "screens/home_screen.h"
#include "screens/locations_screen.h"
#include "screens/settings_screen.h"
#include "screens/sources_screen.h"
#include "screens/stats_screen.h"
#include "state/app_state.h"
#include "widgets/host_services.h"
#include "widgets/icons.h"
#include "widgets/page_stack.h"

const std::array<PageEntry, pageCount>& shellPages()
{
    static const std::array<PageEntry, pageCount> table{{
        {PageKey::connect, KorvIcons::shield, QStringLiteral("Connect")},
        {PageKey::locations, KorvIcons::publicGlobe, QStringLiteral("Locations")},
        {PageKey::accounts, KorvIcons::accountCircle, QStringLiteral("Accounts")},
        {PageKey::stats, KorvIcons::insights, QStringLiteral("Stats")},
        {PageKey::settings, KorvIcons::tune, QStringLiteral("Settings")},
    }};
    return table;
}

std::unique_ptr<QWidget> makeShellPage(PageKey key, AppState& state, HostServices& host, PageStack& stack,
                                       std::function<void(PageKey)> go)
{
    switch (key) {
    case PageKey::connect:
        return std::make_unique<HomeScreen>(state, host, [go] { go(PageKey::locations); });
    case PageKey::locations:
        // After a connect started here, the Connect page shows how it went.
        return std::make_unique<LocationsScreen>(state, [go] { go(PageKey::connect); });
    case PageKey::accounts:
        return std::make_unique<SourcesScreen>(state);
    case PageKey::stats:
        return std::make_unique<StatsScreen>(state);
    case PageKey::settings:
        return std::make_unique<SettingsScreen>(state, host, stack);
    }
    Q_UNREACHABLE();
    return nullptr;
}
