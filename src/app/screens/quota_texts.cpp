#include "screens/quota_texts.h"

#include <algorithm>
#include <cmath>

#include "models/profile.h"

namespace {

// Beyond any real plan, short enough for one line.
constexpr double largestGb = 1e9;

double clampedGb(double value)
{
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, largestGb);
}

QString gb(double value, int decimals)
{
    return QString::number(clampedGb(value), 'f', decimals);
}

bool hasLimit(const Profile& profile)
{
    return std::isfinite(profile.trafficLimitGb()) && profile.trafficLimitGb() > 0;
}

} // namespace

double quotaLeftGb(const Profile& profile)
{
    if (profile.trafficLeftGb()) {
        return *profile.trafficLeftGb();
    }
    if (!hasLimit(profile)) {
        return 0;
    }
    const double used = std::isfinite(profile.trafficUsedGb()) ? std::max(0.0, profile.trafficUsedGb()) : 0;
    return std::max(0.0, profile.trafficLimitGb() - used);
}

QString quotaRemainingText(const Profile& profile)
{
    if (profile.unlimited()) {
        return QStringLiteral("∞ GB");
    }
    return gb(quotaLeftGb(profile), 1) + QStringLiteral(" GB");
}

QString quotaDaysText(const Profile& profile)
{
    const std::optional<int> days = profile.daysLeft();
    return days ? QString::number(*days) + QStringLiteral("d") : QStringLiteral("∞");
}

double quotaPercent(const Profile& profile)
{
    if (profile.unlimited()) {
        return 0;
    }
    const double pct =
        hasLimit(profile) ? clampedGb(profile.trafficUsedGb()) / profile.trafficLimitGb() * 100 : profile.trafficPct();
    return std::isnan(pct) ? 0 : std::clamp(pct, 0.0, 100.0);
}

QString quotaUsageText(const Profile& profile)
{
    if (profile.unlimited()) {
        return QStringLiteral("Unlimited");
    }
    return gb(profile.trafficUsedGb(), 2) + QStringLiteral(" / ") + gb(profile.trafficLimitGb(), 0)
        + QStringLiteral(" GB");
}

QString quotaLeftText(const Profile& profile)
{
    if (profile.unlimited()) {
        return QStringLiteral("No data cap on this plan");
    }
    return gb(quotaLeftGb(profile), 2) + QStringLiteral(" GB remaining");
}
