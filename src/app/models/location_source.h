#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "base/json_text.h"

enum class SourceKind { account, subscription, manual };

// "account", "subscription", "manual": the stored form.
QString sourceKindName(SourceKind kind);
// "SourceKind." and the name.
QString sourceKindText(SourceKind kind);

// A place servers come from: a panel account, a subscription URL, or the one source of pasted links.
class LocationSource
{
public:
    struct Fields
    {
        QString id{};
        SourceKind kind = SourceKind::subscription;
        QString label{}; // "" means the derived label
        QString baseUrl{};
        std::optional<QString> token{}; // absent: signed out
        QString username{};
        QString password{};
        QString url{};
        bool enabled = true;
        bool pinned = false;
        std::optional<QDateTime> lastRefresh{};
        std::optional<QString> error{};
    };

    // For `error`, `lastRefresh` and `token`, an outer value given as an empty optional clears the field.
    struct Changes
    {
        std::optional<QString> baseUrl{};
        std::optional<bool> enabled{};
        std::optional<std::optional<QString>> error{};
        std::optional<QString> label{};
        std::optional<std::optional<QDateTime>> lastRefresh{};
        std::optional<bool> pinned{};
        std::optional<std::optional<QString>> token{};
        std::optional<QString> url{};
    };

    explicit LocationSource(Fields fields)
        : m_f(std::move(fields))
    { }

    // Throws RecordError on a value of the wrong kind.
    static LocationSource fromJson(const Json& object);
    Json toJson() const;
    LocationSource copyWith(const Changes& changes) const;

    QString displayLabel() const;
    bool isAccount() const { return m_f.kind == SourceKind::account; }

    const QString& id() const { return m_f.id; }
    SourceKind kind() const { return m_f.kind; }
    const QString& label() const { return m_f.label; }
    const QString& baseUrl() const { return m_f.baseUrl; }
    const std::optional<QString>& token() const { return m_f.token; }
    const QString& username() const { return m_f.username; }
    const QString& password() const { return m_f.password; }
    const QString& url() const { return m_f.url; }
    bool enabled() const { return m_f.enabled; }
    bool pinned() const { return m_f.pinned; }
    const std::optional<QDateTime>& lastRefresh() const { return m_f.lastRefresh; }
    const std::optional<QString>& error() const { return m_f.error; }
    const Fields& fields() const { return m_f; }

    // The address's host when it has one, else the text itself. A text that does not start with a scheme and
    // "://" is read as an https address, as subscriptions are fetched, so a link typed without its scheme never shows
    // its token path.
    static QString host(const QString& text);

private:
    Fields m_f;
};

// "acc_", "sub_" or "man_" and a fresh stamp.
QString newSourceId(SourceKind kind);
