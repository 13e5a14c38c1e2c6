#pragma once

#include <QString>

class Profile;

// The data allowance of an account as the sidebar and the home screen write it. Numbers from the panel that are
// not finite or out of range are clamped (NaN counts as 0), so no text grows past its line.

// "∞ GB" when unlimited, else the traffic left (0 when absent) with one decimal and " GB".
QString quotaRemainingText(const Profile& profile);
// "∞" without a days-left count, else the count and "d".
QString quotaDaysText(const Profile& profile);
// The used share in percent, 0 to 100; 0 when unlimited.
double quotaPercent(const Profile& profile);
// "Unlimited", else the used and the limit: "1.25 / 100 GB".
QString quotaUsageText(const Profile& profile);
// "No data cap on this plan", else the traffic left with two decimals and " GB remaining".
QString quotaLeftText(const Profile& profile);
