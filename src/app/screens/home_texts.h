#pragma once

#include <optional>

#include <QColor>
#include <QString>

#include "models/server_config.h"
#include "services/vpn/vpn_engine.h"

class AppState;

// What the simple home says, decided from the state alone so it can be read without widgets.

enum class HomeTone { accent, warn, danger, muted };
QColor homeToneColour(HomeTone tone);

// The one alert banner of the home page.
struct HomeAlert
{
    enum class Kind { elevation, killSwitch, blocked, connectionError, slow };
    Kind kind;
    char32_t icon = 0;
    HomeTone tone = HomeTone::warn;
    QString title;
    QString body;
    // Action labels; empty for none.
    QString secondary{};
    QString primary{};

    bool operator==(const HomeAlert&) const = default;
};

// The first that applies: elevation needed, the kill switch engaged, the account blocked, the connect failed, a
// slow server; none when nothing applies. The kill switch's words come from the state, which knows what it holds.
std::optional<HomeAlert> homeAlert(const AppState& state);

struct HomeHeadline
{
    QString pill;
    HomeTone tone = HomeTone::muted;
    bool pulse = false;
    QString title;
    QString subtitle;

    bool operator==(const HomeHeadline&) const = default;
};

HomeHeadline homeHeadline(VpnState state, const std::optional<ServerConfig>& shown);

struct ConnectLook
{
    enum class Mark { spinner, power, bolt };
    enum class Fill { accent, danger, disabled };
    QString label;
    Mark mark = Mark::bolt;
    bool enabled = true;
    Fill fill = Fill::accent;
    // The accent glow below a button that can connect.
    bool glow = false;

    bool operator==(const ConnectLook&) const = default;
};

// `busy`: a connect pending or the engine between states; `canConnect`: no profile, or one that may connect.
ConnectLook connectLook(bool busy, VpnState state, bool canConnect);

// A server's delay as the home's server card writes it: "— ms", "unreachable" or "37 ms".
QString homeLatencyText(std::optional<int> ms);

// The shown server: the active one, else the selected one.
std::optional<ServerConfig> shownServer(const AppState& state);
