#include "server_config.h"

#include "models/countries.h"
#include "models/json_fields.h"
#include "models/trim.h"

namespace {

// A value's text form in a derived uid: text as it is, anything else as compact JSON (443, null).
QString uidPart(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return QStringLiteral("null");
    }
    if (it->is_string()) {
        return JsonFields::toText(*it);
    }
    return JsonText::compactString(*it);
}

QString deriveUid(const Json& object, const QString& sourceId)
{
    const auto id = object.find("id");
    if (id != object.end() && !id->is_null()) {
        return sourceId + u'#' + uidPart(object, "id");
    }
    return sourceId + u'#' + uidPart(object, "address") + u':' + uidPart(object, "port");
}

} // namespace

ServerConfig::ServerConfig(Fields fields)
    : m_id(localId(fields.uid))
{
    m_d = std::make_shared<const Fields>(std::move(fields));
}

ServerConfig ServerConfig::fromJson(const Json& object, const QString& sourceId)
{
    const JsonFields in(object, "server");
    Fields f;
    f.sourceId = in.text("source_id", sourceId);
    const auto uid = in.optionalText("uid");
    f.uid = uid ? *uid : deriveUid(object, f.sourceId);
    f.tag = in.text("tag");
    f.name = in.text("name");
    f.region = in.text("region");
    f.country = in.text("country");
    f.protocol = in.text("protocol");
    f.transport = in.text("transport");
    f.network = in.text("network", f.network);
    f.security = in.text("security", f.security);
    f.address = in.text("address");
    f.port = in.integer<int>("port", 0);
    f.link = in.text("link");
    if (const Json* outbound = in.object("outbound")) {
        if (!JsonFields::depthWithin(*outbound, maxOutboundDepth)) {
            throw RecordError("\"outbound\" is nested too deeply");
        }
        f.outbound = *outbound;
    }
    f.alias = in.optionalText("alias");
    if (f.alias && f.alias->isEmpty()) {
        f.alias.reset();
    }
    f.geoManual = in.boolean("geo_manual", false);
    f.lat = in.optionalReal("lat");
    f.lon = in.optionalReal("lon");
    f.load = in.optionalRounded("load");
    return ServerConfig(std::move(f));
}

Json ServerConfig::toJson() const
{
    const Fields& f = *m_d;
    const auto s = [](const QString& text) { return JsonFields::toStd(text); };
    Json out = Json::object();
    out["id"] = m_id;
    out["uid"] = s(f.uid);
    out["source_id"] = s(f.sourceId);
    out["tag"] = s(f.tag);
    out["name"] = s(f.name);
    out["region"] = s(f.region);
    out["country"] = s(f.country);
    out["protocol"] = s(f.protocol);
    out["transport"] = s(f.transport);
    out["network"] = s(f.network);
    out["security"] = s(f.security);
    out["address"] = s(f.address);
    out["port"] = f.port;
    out["link"] = s(f.link);
    out["outbound"] = f.outbound;
    if (f.alias) {
        out["alias"] = s(*f.alias);
    }
    if (f.geoManual) {
        out["geo_manual"] = true;
    }
    if (f.lat) {
        out["lat"] = *f.lat;
    }
    if (f.lon) {
        out["lon"] = *f.lon;
    }
    if (f.load) {
        out["load"] = *f.load;
    }
    return out;
}

ServerConfig ServerConfig::copyWith(const Changes& changes) const
{
    Fields f = *m_d;
    if (changes.alias) {
        f.alias = *changes.alias;
    }
    if (changes.country) {
        f.country = *changes.country;
    }
    if (changes.geoManual) {
        f.geoManual = *changes.geoManual;
    }
    if (changes.lat) {
        f.lat = *changes.lat;
    }
    if (changes.lon) {
        f.lon = *changes.lon;
    }
    return ServerConfig(std::move(f));
}

qint64 ServerConfig::localId(const QString& uid)
{
    // Unsigned arithmetic: the multiplication wraps by definition, as the hash requires.
    quint32 h = 2166136261u;
    for (const QChar unit : uid) {
        h = (h ^ unit.unicode()) * 16777619u;
        h &= 0x7FFFFFFFu;
    }
    return h == 0 ? 1 : qint64(h);
}

QString ServerConfig::displayName() const
{
    const QString alias = m_d->alias ? trimText(*m_d->alias) : QString();
    if (!alias.isEmpty()) {
        return alias;
    }
    if (!m_d->name.isEmpty()) {
        return m_d->name;
    }
    if (!m_d->tag.isEmpty()) {
        return m_d->tag;
    }
    return m_d->address;
}

std::optional<QString> ServerConfig::secondaryName() const
{
    const QString alias = m_d->alias ? trimText(*m_d->alias) : QString();
    if (alias.isEmpty()) {
        return std::nullopt;
    }
    const QString candidate = m_d->name.isEmpty() ? m_d->address : m_d->name;
    if (candidate == alias) {
        return std::nullopt;
    }
    return candidate;
}

QString ServerConfig::displayLocation() const
{
    if (!m_d->region.isEmpty()) {
        return m_d->region;
    }
    if (!m_d->country.isEmpty()) {
        return countryName(m_d->country);
    }
    return m_d->address;
}

QString ServerConfig::city() const
{
    if (!m_d->region.isEmpty()) {
        return m_d->region;
    }
    static const QString separators[] = {QStringLiteral(" · "), QStringLiteral(" — "), QStringLiteral(" - ")};
    for (const QString& separator : separators) {
        const qsizetype at = m_d->name.indexOf(separator);
        if (at > 0) {
            return trimText(m_d->name.mid(at + separator.size()));
        }
    }
    return m_d->name.isEmpty() ? m_d->address : m_d->name;
}

QString ServerConfig::place() const
{
    const QString region = trimText(m_d->region);
    const QString country = trimText(m_d->country).isEmpty() ? QString() : countryName(m_d->country);
    if (region.isEmpty()) {
        return country;
    }
    if (country.isEmpty()) {
        return region;
    }
    if (region.compare(country, Qt::CaseInsensitive) == 0) {
        return country;
    }
    return region + QStringLiteral(" · ") + country;
}

QString ServerConfig::protoLabel() const
{
    const QString protocol = m_d->protocol.toUpper();
    if (m_d->security == QLatin1String("reality")) {
        return protocol + QStringLiteral(" · Reality");
    }
    if (m_d->security == QLatin1String("tls")) {
        return protocol + QStringLiteral(" · TLS");
    }
    if (m_d->network == QLatin1String("tcp")) {
        return protocol;
    }
    return protocol + QStringLiteral(" · ") + m_d->network.toUpper();
}

bool ServerConfig::hasLocation() const
{
    return (m_d->lat && m_d->lon) || !trimText(m_d->country).isEmpty();
}
