#pragma once

#include <QString>

// What the kill switch does at this moment, as the home banner and chip, the tray tooltip and settings say it.
struct KillSwitchSituation
{
    bool engaged = false; // the tunnel dropped while wanted, the recovery runs or gave up
    bool proxyHeld = false; // the system proxy points at the dead local port
    bool offline = false; // the last reachability probe failed
    bool gaveUp = false; // the recovery stopped trying
    bool vpnMode = false; // the stored tunnel mode
    bool systemProxy = true; // the stored "set system proxy" choice
};

struct KillSwitchTexts
{
    // While not engaged these five are empty.
    QString bannerTitle;
    QString bannerBody; // the give-up sentence alone once the recovery gave up
    QString chip;
    QString tooltip;
    QString giveUp; // the sentence a give-up shows, for the present hold
    // Always set: what the kill switch does in the stored mode (the settings row).
    QString summary;

    bool operator==(const KillSwitchTexts&) const = default;
};

KillSwitchTexts killSwitchTexts(const KillSwitchSituation& situation);
