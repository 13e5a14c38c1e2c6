#include "state/kill_switch_texts.h"

namespace {

QString summaryOf(const KillSwitchSituation& situation)
{
    if (situation.vpnMode) {
        return QStringLiteral("Reconnects if the tunnel drops; traffic is not blocked in the meantime");
    }
    if (situation.systemProxy) {
        return QStringLiteral(
            "Holds the system proxy if the tunnel drops, so apps using it stay offline until it reconnects");
    }
    return QStringLiteral("Reconnects if the tunnel drops; nothing is blocked while Set system proxy is off");
}

} // namespace

KillSwitchTexts killSwitchTexts(const KillSwitchSituation& situation)
{
    KillSwitchTexts texts;
    texts.summary = summaryOf(situation);
    if (!situation.engaged) {
        return texts;
    }
    const QString waiting = situation.offline
        ? QStringLiteral("Waiting for the internet to come back, then reconnecting.")
        : QStringLiteral("The tunnel dropped. Reconnecting…");
    if (situation.proxyHeld) {
        texts.bannerTitle = QStringLiteral("Kill switch active — proxy traffic blocked");
        texts.bannerBody = QStringLiteral("Programs that use the system proxy stay blocked. ") + waiting;
        texts.chip = QStringLiteral("Engaged — system proxy held");
        texts.tooltip = QStringLiteral("Korvandish — tunnel dropped · system proxy held");
        texts.giveUp = QStringLiteral("Could not get the tunnel back. Programs that use the system proxy are still "
                                      "blocked — reconnect, or turn the kill switch off to go without protection.");
    } else {
        // Nothing is held, so the sentence ends on what happens next rather than on waiting.
        const QString waitingUnheld =
            situation.offline ? QStringLiteral("Waiting for the internet to come back. Reconnecting…") : waiting;
        texts.bannerTitle = QStringLiteral("Tunnel dropped — traffic is not protected");
        texts.bannerBody = QStringLiteral("Programs connect directly until the tunnel is back. ") + waitingUnheld;
        texts.chip = QStringLiteral("Engaged — traffic not held");
        texts.tooltip = QStringLiteral("Korvandish — tunnel dropped · traffic not protected");
        texts.giveUp =
            QStringLiteral("Could not get the tunnel back. Traffic is not protected — reconnect, or disconnect.");
    }
    if (situation.gaveUp) {
        texts.bannerBody = texts.giveUp;
    }
    return texts;
}
