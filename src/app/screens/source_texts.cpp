#include "screens/source_texts.h"

#include <cmath>
#include <limits>

#include "screens/quota_texts.h"
#include "state/formatters.h"

namespace SourceTexts {

namespace {

const QString dash = QStringLiteral("\u2014");
const QString dot = QStringLiteral(" \u00B7 ");

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

bool showable(const QDateTime& when)
{
    return when.isValid() && when.date().year() >= 1 && when.date().year() <= 9999;
}

// Whole days from `now` to `when`, truncated toward zero: negative once the time has passed.
QString daysUntil(const QDateTime& when, const QDateTime& now)
{
    if (!showable(when)) {
        return dash;
    }
    return QString::number(now.secsTo(when) / 86400) + u'd';
}

QString gbOf(double bytes)
{
    return fixed(std::max(0.0, bytes) / 1073741824.0, 1) + QStringLiteral(" GB");
}

} // namespace

QString ago(const QDateTime& then, const QDateTime& now)
{
    const qint64 seconds = then.secsTo(now);
    if (seconds < 90) {
        return QStringLiteral("just now");
    }
    if (const qint64 minutes = seconds / 60; minutes < 60) {
        return QString::number(minutes) + QStringLiteral("m ago");
    }
    if (const qint64 hours = seconds / 3600; hours < 24) {
        return QString::number(hours) + QStringLiteral("h ago");
    }
    return QString::number(seconds / 86400) + QStringLiteral("d ago");
}

QString agoOrNever(const std::optional<QDateTime>& then, const QDateTime& now)
{
    return then ? ago(*then, now) : QStringLiteral("never");
}

QString locations(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" location") : QStringLiteral(" locations"));
}

QString sources(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" source") : QStringLiteral(" sources"));
}

QString subtitle(const LocationSource& source, int locationCount, const QDateTime& now)
{
    if (source.error()) {
        return *source.error();
    }
    QStringList parts{locations(locationCount)};
    if (!source.enabled()) {
        parts.append(QStringLiteral("disabled"));
    }
    if (source.lastRefresh()) {
        parts.append(QStringLiteral("updated ") + ago(*source.lastRefresh(), now));
    }
    return parts.join(dot);
}

std::optional<QuotaLine> quotaLine(const std::optional<Profile>& profile, const std::optional<SubscriptionUsage>& usage,
                                   const QDateTime& now)
{
    if (profile) {
        QuotaLine line;
        line.percent = quotaPercent(*profile);
        line.left = profile->unlimited() ? QStringLiteral("\u221E remaining")
                                         : fixed(quotaLeftGb(*profile), 1) + QStringLiteral(" GB left");
        if (profile->daysLeft()) {
            line.right = QString::number(*profile->daysLeft()) + u'd';
        }
        return line;
    }
    if (usage) {
        QuotaLine line;
        line.percent = usage->usedPct();
        // In doubles: the three counts come from outside and their difference may not fit.
        line.left = usage->total() > 0
            ? gbOf(double(usage->total()) - double(usage->upload()) - double(usage->download()))
                + QStringLiteral(" left")
            : QStringLiteral("\u221E remaining");
        if (usage->expire()) {
            line.right = daysUntil(*usage->expire(), now);
        }
        return line;
    }
    return std::nullopt;
}

QString gb(qint64 bytes)
{
    return gbOf(double(bytes));
}

QString host(const QString& text)
{
    return text.isEmpty() ? dash : LocationSource::host(text);
}

QString kindWord(SourceKind kind)
{
    switch (kind) {
    case SourceKind::account:
        return QStringLiteral("Account");
    case SourceKind::subscription:
        return QStringLiteral("Subscription");
    case SourceKind::manual:
        break;
    }
    return QStringLiteral("Imported");
}

StatusWord statusWord(const LocationSource& source, const std::optional<Profile>& profile,
                      const std::optional<QString>& blockedReason)
{
    if (source.error()) {
        return {QStringLiteral("Error"), Tone::danger};
    }
    if (blockedReason) {
        return {QStringLiteral("Blocked"), Tone::danger};
    }
    if (!source.enabled()) {
        return {QStringLiteral("Disabled"), Tone::muted};
    }
    if (!profile || profile->canConnect()) {
        return {QStringLiteral("Active"), Tone::accent};
    }
    return {QStringLiteral("Inactive"), Tone::danger};
}

QString panelSubline(const LocationSource& source, int locationCount)
{
    QStringList parts{kindWord(source.kind()), locations(locationCount)};
    if (!source.enabled()) {
        parts.append(QStringLiteral("disabled"));
    }
    return parts.join(dot);
}

QList<Stat> plainTiles(const LocationSource& source, int locationCount, const QDateTime& now)
{
    QList<Stat> tiles{{QStringLiteral("Kind"), kindWord(source.kind()), false}};
    if (!source.url().isEmpty()) {
        tiles.append({QStringLiteral("Host"), host(source.url()), true});
    }
    if (!source.baseUrl().isEmpty()) {
        tiles.append({QStringLiteral("Panel"), host(source.baseUrl()), true});
    }
    tiles.append({QStringLiteral("Locations"), QString::number(locationCount), true});
    tiles.append({QStringLiteral("Updated"), agoOrNever(source.lastRefresh(), now), true});
    return tiles;
}

QList<Stat> usageTiles(const LocationSource& source, const SubscriptionUsage& usage, int locationCount,
                       const QDateTime& now)
{
    // Saturated: both counts come from outside.
    const qint64 used = usage.upload() > std::numeric_limits<qint64>::max() - std::max<qint64>(0, usage.download())
        ? std::numeric_limits<qint64>::max()
        : usage.upload() + usage.download();
    QString expires = QStringLiteral("Never");
    if (usage.expire()) {
        expires = showable(*usage.expire()) ? usage.expire()->toLocalTime().date().toString(Qt::ISODate) : dash;
    }
    return {
        {QStringLiteral("Subscription"), source.displayLabel(), false},
        {QStringLiteral("Host"), host(source.url()), true},
        {QStringLiteral("Data used"),
         usage.total() > 0 ? formatBytes(used) + QStringLiteral(" / ") + formatBytes(usage.total())
                           : formatBytes(used) + QStringLiteral(" (unlimited)"),
         true},
        {QStringLiteral("Downloaded"), formatBytes(usage.download()), true},
        {QStringLiteral("Uploaded"), formatBytes(usage.upload()), true},
        {QStringLiteral("Expires"), expires, true},
        {QStringLiteral("Locations"), QString::number(locationCount), true},
        {QStringLiteral("Updated"), agoOrNever(source.lastRefresh(), now), true},
    };
}

QList<Stat> profileTiles(const LocationSource& source, const Profile& profile, int locationCount, const QDateTime& now)
{
    const bool unlimited = profile.unlimited();
    QList<Stat> tiles{
        {QStringLiteral("Account"), profile.username(), true},
        {QStringLiteral("Panel"), host(source.baseUrl()), true},
        {QStringLiteral("Plan status"), profile.status(), false},
        {QStringLiteral("Data used"),
         unlimited ? fixed(profile.trafficUsedGb(), 2) + QStringLiteral(" GB (unlimited)")
                   : fixed(profile.trafficUsedGb(), 2) + QStringLiteral(" / ") + fixed(profile.trafficLimitGb(), 0)
                 + QStringLiteral(" GB"),
         true},
        {QStringLiteral("Remaining"),
         unlimited ? QStringLiteral("Unlimited") : fixed(quotaLeftGb(profile), 2) + QStringLiteral(" GB"), true},
        {QStringLiteral("Expires"), profile.expires().isEmpty() ? QStringLiteral("Never") : profile.expires(), true},
    };
    if (profile.daysLeft()) {
        tiles.append({QStringLiteral("Days left"), QString::number(*profile.daysLeft()), true});
    }
    QString devices;
    const std::optional<int> inUse = profile.devicesInUse();
    if (profile.ipLimit() != 0) {
        devices = (inUse ? QString::number(*inUse) : QStringLiteral("?")) + QStringLiteral(" / ")
            + QString::number(profile.ipLimit());
    } else {
        devices = inUse ? QString::number(*inUse) + QStringLiteral(" \u00B7 unlimited") : QStringLiteral("Unlimited");
    }
    tiles.append({QStringLiteral("Devices"), devices, true, profile.atDeviceLimit() ? Tone::danger : Tone::normal});
    tiles.append({QStringLiteral("Speed limit"),
                  profile.speedLimitKbps() != 0
                      ? fixed(double(profile.speedLimitKbps()) / 1000, 1) + QStringLiteral(" Mbps")
                      : QStringLiteral("Unlimited"),
                  true});
    tiles.append({QStringLiteral("Locations"), QString::number(locationCount), true});
    tiles.append({QStringLiteral("Updated"), agoOrNever(source.lastRefresh(), now), true});
    return tiles;
}

QString deviceRow(const ClientDevice& device)
{
    QString row = device.name().isEmpty() ? QStringLiteral("Unknown device") : device.name();
    if (!device.platform().isEmpty()) {
        row += dot + device.platform();
    }
    return row;
}

QString endpoint(const ServerConfig& server)
{
    const QString address = server.address();
    const QString port = QString::number(server.port());
    if (address.contains(u':') && !address.startsWith(u'[')) {
        return u'[' + address + QStringLiteral("]:") + port;
    }
    return address + u':' + port;
}

QString boxText(const QString& text)
{
    constexpr qsizetype limit = 1000;
    if (text.size() <= limit) {
        return text;
    }
    qsizetype cut = limit - 1;
    // Never split a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return text.left(cut) + QChar(0x2026);
}

} // namespace SourceTexts
