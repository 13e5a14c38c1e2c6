#pragma once

#include <QString>

class Profile;

// The data allowance of an account as the sidebar and the home screen write it. Numbers from the panel that are
// not finite or out of range are clamped (NaN counts as 0), so no text grows past its line.

// The figures a panel may leave out follow from the ones it gives, so a bar and the text beside it never disagree.
// The traffic left: the panel's own figure, else the limit less the used traffic when there is a limit, else 0.
double quotaLeftGb(const Profile& profile);
// "∞ GB" when unlimited, else `quotaLeftGb` with one decimal and " GB".
QString quotaRemainingText(const Profile& profile);
// "∞" without a days-left count, else the count and "d".
QString quotaDaysText(const Profile& profile);
// The used share in percent, 0 to 100: 0 when unlimited; the used traffic of the limit when there is a limit (the
// figures written beside the bar), else the panel's percentage.
double quotaPercent(const Profile& profile);
// "Unlimited", else the used and the limit: "1.25 / 100 GB".
QString quotaUsageText(const Profile& profile);
// "No data cap on this plan", else `quotaLeftGb` with two decimals and " GB remaining".
QString quotaLeftText(const Profile& profile);
