#include "screens/home_texts.h"

#include "state/app_state.h"
#include "theme.h"
#include "widgets/icons.h"

QColor homeToneColour(HomeTone tone)
{
    switch (tone) {
    case HomeTone::accent:
        return KorvColors::accent();
    case HomeTone::warn:
        return KorvColors::warn();
    case HomeTone::danger:
        return KorvColors::danger();
    case HomeTone::muted:
        return KorvColors::muted();
    }
    return KorvColors::muted();
}

std::optional<HomeAlert> homeAlert(const AppState& state)
{
    if (state.needsElevation()) {
        return HomeAlert{.kind = HomeAlert::Kind::elevation,
                         .icon = KorvIcons::adminPanelSettings,
                         .tone = HomeTone::warn,
                         .title = QStringLiteral("VPN mode needs administrator rights"),
                         .body = QStringLiteral("Restart with elevated rights to bring the tunnel up."),
                         .primary = QStringLiteral("Restart as admin")};
    }
    if (state.killSwitchEngaged()) {
        const KillSwitchTexts texts = state.killSwitchTexts();
        return HomeAlert{.kind = HomeAlert::Kind::killSwitch,
                         .icon = KorvIcons::block,
                         .tone = HomeTone::danger,
                         .title = texts.bannerTitle,
                         .body = texts.bannerBody,
                         .secondary = QStringLiteral("Turn off"),
                         .primary = QStringLiteral("Retry now")};
    }
    const std::optional<QString>& error = state.connectionError();
    if (const std::optional<QString> reason = state.blockedReason()) {
        return HomeAlert{.kind = HomeAlert::Kind::blocked,
                         .icon = KorvIcons::report,
                         .tone = error ? HomeTone::danger : HomeTone::warn,
                         .title = QStringLiteral("Account not active"),
                         .body = *reason};
    }
    if (error) {
        // The sentence, without the core's log lines that follow it: two lines hold no log, and the log is shown
        // whole (and redacted) on the map home and in Statistics.
        const QString sentence = error->section(QLatin1Char('\n'), 0, 0).trimmed();
        return HomeAlert{.kind = HomeAlert::Kind::connectionError,
                         .icon = KorvIcons::errorOutline,
                         .tone = HomeTone::danger,
                         .title = QStringLiteral("Could not connect"),
                         .body = sentence.isEmpty() ? error->trimmed() : sentence};
    }
    if (const std::optional<QString>& hint = state.slowHint()) {
        return HomeAlert{.kind = HomeAlert::Kind::slow,
                         .icon = KorvIcons::speed,
                         .tone = HomeTone::warn,
                         .title = QStringLiteral("Slow server"),
                         .body = *hint};
    }
    return std::nullopt;
}

HomeHeadline homeHeadline(VpnState state, const std::optional<ServerConfig>& shown)
{
    switch (state) {
    case VpnState::disconnected:
        break;
    case VpnState::connecting:
        return {QStringLiteral("Connecting"), HomeTone::warn, false, QStringLiteral("Establishing tunnel…"),
                QStringLiteral("Negotiating with ")
                    + (shown ? shown->displayLocation() : QStringLiteral("the server"))};
    case VpnState::connected:
        return {QStringLiteral("Connected"), HomeTone::accent, true, QStringLiteral("You're protected"),
                shown ? QStringLiteral("Routed through ") + shown->displayLocation()
                      : QStringLiteral("Encrypted tunnel active")};
    case VpnState::disconnecting:
        return {QStringLiteral("Disconnecting"), HomeTone::warn, false, QStringLiteral("Closing tunnel…"),
                QStringLiteral("Restoring your direct connection")};
    case VpnState::error:
        return {QStringLiteral("Error"), HomeTone::danger, false, QStringLiteral("Connection failed"),
                QStringLiteral("Check the details below")};
    }
    return {QStringLiteral("Disconnected"), HomeTone::muted, false, QStringLiteral("Not connected"),
            QStringLiteral("Your traffic is not being protected")};
}

ConnectLook connectLook(bool busy, VpnState state, bool canConnect)
{
    const bool connected = state == VpnState::connected;
    ConnectLook look;
    if (busy) {
        look.mark = ConnectLook::Mark::spinner;
        look.label = state == VpnState::disconnecting ? QStringLiteral("Stopping…")
                                                      : QStringLiteral("Connecting… tap to cancel");
    } else if (!canConnect) {
        look.label = QStringLiteral("Unavailable");
        look.mark = connected ? ConnectLook::Mark::power : ConnectLook::Mark::bolt;
    } else {
        look.label = connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
        look.mark = connected ? ConnectLook::Mark::power : ConnectLook::Mark::bolt;
    }
    look.enabled = busy ? state != VpnState::disconnecting : canConnect;
    if (!look.enabled) {
        look.fill = ConnectLook::Fill::disabled;
    } else if (connected) {
        look.fill = ConnectLook::Fill::danger;
    } else {
        look.fill = canConnect ? ConnectLook::Fill::accent : ConnectLook::Fill::disabled;
    }
    look.glow = !connected && canConnect && look.fill == ConnectLook::Fill::accent;
    return look;
}

QString homeLatencyText(std::optional<int> ms)
{
    if (!ms) {
        return QStringLiteral("— ms");
    }
    if (*ms < 0) {
        return QStringLiteral("unreachable");
    }
    return QString::number(*ms) + QStringLiteral(" ms");
}

std::optional<ServerConfig> shownServer(const AppState& state)
{
    if (state.activeServer()) {
        return state.activeServer();
    }
    return state.selectedServer();
}
