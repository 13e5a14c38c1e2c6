/*
 * Stores server sources as JSON, makes changed copies of them and derives their display labels.
 * The name of a kind serves three purposes: it is the stored form, the word matched on reading,
 * and the origin of the prefix of new ids. Labels fall back to the host of the source's address
 * when the user gave none.
 */
#include "location_source.h"

#include <QRegularExpression>
#include <QUrl>

#include "models/json_fields.h"
#include "models/record_id.h"
#include "models/trim.h"

QString sourceKindName(SourceKind kind)
{
    // With no default case, compilers can warn when a new kind is not handled; the return below
    // covers values outside the enumerators.
    switch (kind) {
    case SourceKind::account:
        return QStringLiteral("account");
    case SourceKind::subscription:
        return QStringLiteral("subscription");
    case SourceKind::manual:
        return QStringLiteral("manual");
    }
    return QStringLiteral("subscription");
}

QString sourceKindText(SourceKind kind)
{
    return QStringLiteral("SourceKind.") + sourceKindName(kind);
}

LocationSource LocationSource::fromJson(const Json& object)
{
    const JsonFields in(object, "source");
    // Starts from the defaults in Fields, so an unknown or missing "kind" leaves the source a
    // subscription.
    Fields f;
    f.id = in.text("id");
    // Any other value, of any kind, reads as a subscription: older stores wrote other words.
    if (const Json* kind = in.find("kind"); kind && kind->is_string()) {
        const QString name = JsonFields::toText(*kind);
        // Compares against sourceKindName so that reading and writing share one spelling. A new
        // kind must be added to this list, or its stored records would load as subscriptions.
        for (const SourceKind candidate : {SourceKind::account, SourceKind::subscription, SourceKind::manual}) {
            if (name == sourceKindName(candidate)) {
                f.kind = candidate;
            }
        }
    }
    f.label = in.text("label");
    f.baseUrl = in.text("base_url");
    f.token = in.optionalText("token");
    f.username = in.text("username");
    f.password = in.text("password");
    f.url = in.text("url");
    f.enabled = in.boolean("enabled", true);
    f.pinned = in.boolean("pinned", false);
    f.lastRefresh = in.optionalDate("last_refresh");
    f.error = in.optionalText("error");
    return LocationSource(std::move(f));
}

Json LocationSource::toJson() const
{
    Json out = Json::object();
    out["id"] = JsonFields::toStd(m_f.id);
    out["kind"] = JsonFields::toStd(sourceKindName(m_f.kind));
    out["label"] = JsonFields::toStd(m_f.label);
    out["base_url"] = JsonFields::toStd(m_f.baseUrl);
    out["token"] = JsonFields::optionalToJson(m_f.token);
    out["username"] = JsonFields::toStd(m_f.username);
    out["password"] = JsonFields::toStd(m_f.password);
    out["url"] = JsonFields::toStd(m_f.url);
    out["enabled"] = m_f.enabled;
    out["pinned"] = m_f.pinned;
    out["last_refresh"] = JsonFields::dateToJson(m_f.lastRefresh);
    out["error"] = JsonFields::optionalToJson(m_f.error);
    return out;
}

LocationSource LocationSource::copyWith(const Changes& changes) const
{
    // Fields that Changes does not offer, such as id, kind and the sign-in name and password,
    // carry over unchanged.
    Fields f = m_f;
    if (changes.baseUrl) {
        f.baseUrl = *changes.baseUrl;
    }
    if (changes.enabled) {
        f.enabled = *changes.enabled;
    }
    // Tests the outer optional only: unset keeps the old error, while a set one holding nullopt
    // clears it. lastRefresh and token work the same way.
    if (changes.error) {
        f.error = *changes.error;
    }
    if (changes.label) {
        f.label = *changes.label;
    }
    if (changes.lastRefresh) {
        f.lastRefresh = *changes.lastRefresh;
    }
    if (changes.pinned) {
        f.pinned = *changes.pinned;
    }
    if (changes.token) {
        f.token = *changes.token;
    }
    if (changes.url) {
        f.url = *changes.url;
    }
    return LocationSource(std::move(f));
}

QString LocationSource::displayLabel() const
{
    const QString label = trimText(m_f.label);
    if (!label.isEmpty()) {
        return label;
    }
    // Reached only when the label is blank. Subscriptions show the host of `url`, accounts that of
    // `baseUrl`, preceded by the user name if there is one.
    switch (m_f.kind) {
    case SourceKind::manual:
        return QStringLiteral("Imported configs");
    case SourceKind::subscription:
        return host(m_f.url);
    case SourceKind::account:
        break;
    }
    const QString panel = host(m_f.baseUrl);
    return m_f.username.isEmpty() ? panel : m_f.username + QStringLiteral(" · ") + panel;
}

QString LocationSource::host(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QUrl url(scheme.match(text).hasMatch() ? text : QStringLiteral("https://") + text);
    const QString name = url.isValid() ? url.host() : QString();
    // Text that yields no host comes back whole, and empty text stays empty.
    return name.isEmpty() ? text : name;
}

QString newSourceId(SourceKind kind)
{
    // Takes the first three letters of the stored name, so "account" gives "acc_". Renaming a kind
    // would change this prefix as well as the stored form.
    return newRecordId(sourceKindName(kind).left(3) + u'_');
}
