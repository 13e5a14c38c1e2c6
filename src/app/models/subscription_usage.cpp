#include "models/subscription_usage.h"

#include <algorithm>

#include <QHash>
#include <QStringList>

std::optional<SubscriptionUsage> SubscriptionUsage::fromHeader(const std::optional<QString>& header)
{
    if (!header || header->trimmed().isEmpty()) {
        return std::nullopt;
    }
    QHash<QString, qint64> values;
    for (const QString& piece : header->split(u';')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() != 2) {
            continue;
        }
        bool ok = false;
        // 64-bit; a value past that range fails to parse and its piece is skipped.
        const qint64 value = parts[1].trimmed().toLongLong(&ok);
        if (!ok) {
            continue;
        }
        values.insert(parts[0].trimmed().toLower(), value);
    }
    if (values.isEmpty()) {
        return std::nullopt;
    }
    std::optional<QDateTime> expire;
    if (const qint64 seconds = values.value(QStringLiteral("expire")); seconds >= 1) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
        if (when.isValid()) {
            expire = when;
        }
    }
    return SubscriptionUsage({.upload = values.value(QStringLiteral("upload")),
                              .download = values.value(QStringLiteral("download")),
                              .total = values.value(QStringLiteral("total")),
                              .expire = expire});
}

double SubscriptionUsage::usedPct() const
{
    if (m_f.total <= 0) {
        return 0.0;
    }
    const double used = (double(m_f.upload) + double(m_f.download)) / double(m_f.total) * 100.0;
    return std::clamp(used, 0.0, 100.0);
}
