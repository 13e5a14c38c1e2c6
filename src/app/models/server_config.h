#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "base/json_text.h"

// One location from any source. Immutable; copies share one body, so lists of thousands are cheap to pass on.
class ServerConfig
{
public:
    struct Fields
    {
        QString uid{};
        QString sourceId{};
        QString tag{};
        QString name{};
        QString region{}; // city or region
        QString country{}; // two-letter code, as the source sent it
        QString protocol{};
        QString transport{};
        QString network = QStringLiteral("tcp");
        QString security = QStringLiteral("none");
        QString address{};
        int port = 0;
        QString link{}; // the share link the entry came from
        Json outbound = Json::object(); // Xray form
        std::optional<QString> alias{};
        bool geoManual = false;
        std::optional<double> lat{};
        std::optional<double> lon{};
        std::optional<int> load{};
    };

    // For `alias`, `lat` and `lon`, an outer value given as an empty optional clears the field.
    struct Changes
    {
        std::optional<std::optional<QString>> alias{};
        std::optional<QString> country{};
        std::optional<bool> geoManual{};
        std::optional<std::optional<double>> lat{};
        std::optional<std::optional<double>> lon{};
    };

    // Deeper `outbound` values are refused when read: the store keeps a server a few levels into its file, which
    // must stay within `JsonText::maxDepth` to be read back.
    static constexpr int maxOutboundDepth = 64;

    explicit ServerConfig(Fields fields);

    // Throws RecordError on a value of the wrong kind.
    static ServerConfig fromJson(const Json& object, const QString& sourceId = {});
    Json toJson() const;
    ServerConfig copyWith(const Changes& changes) const;

    // 31-bit FNV-1a over the uid's UTF-16 code units; never 0. The empty uid gives 2166136261.
    static qint64 localId(const QString& uid);

    qint64 id() const { return m_id; }
    const QString& uid() const { return m_d->uid; }
    const QString& sourceId() const { return m_d->sourceId; }
    const QString& tag() const { return m_d->tag; }
    const QString& name() const { return m_d->name; }
    const QString& region() const { return m_d->region; }
    const QString& country() const { return m_d->country; }
    const QString& protocol() const { return m_d->protocol; }
    const QString& transport() const { return m_d->transport; }
    const QString& network() const { return m_d->network; }
    const QString& security() const { return m_d->security; }
    const QString& address() const { return m_d->address; }
    int port() const { return m_d->port; }
    const QString& link() const { return m_d->link; }
    const Json& outbound() const { return m_d->outbound; }
    const std::optional<QString>& alias() const { return m_d->alias; }
    bool geoManual() const { return m_d->geoManual; }
    std::optional<double> lat() const { return m_d->lat; }
    std::optional<double> lon() const { return m_d->lon; }
    std::optional<int> load() const { return m_d->load; }
    const Fields& fields() const { return *m_d; }

    QString displayName() const;
    std::optional<QString> secondaryName() const;
    QString displayLocation() const;
    QString city() const;
    QString place() const;
    QString protoLabel() const;
    bool hasLocation() const;

private:
    std::shared_ptr<const Fields> m_d;
    qint64 m_id = 0;
};
