#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

// A subscription's traffic quota from its "subscription-userinfo" header.
class SubscriptionUsage
{
public:
    struct Fields
    {
        qint64 upload = 0;
        qint64 download = 0;
        qint64 total = 0; // 0: no quota
        std::optional<QDateTime> expire{};
    };

    explicit SubscriptionUsage(Fields fields)
        : m_f(std::move(fields))
    { }

    // Nothing for a missing or blank header, or one without a single valid "key=integer" piece.
    static std::optional<SubscriptionUsage> fromHeader(const std::optional<QString>& header);

    qint64 upload() const { return m_f.upload; }
    qint64 download() const { return m_f.download; }
    qint64 total() const { return m_f.total; }
    const std::optional<QDateTime>& expire() const { return m_f.expire; }
    // 0 to 100; 0 without a quota.
    double usedPct() const;

private:
    Fields m_f;
};
