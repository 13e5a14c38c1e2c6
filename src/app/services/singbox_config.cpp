#include "services/singbox_config.h"

#include <initializer_list>
#include <utility>

#include <QRegularExpression>

#include "services/ip_text.h"
#include "services/vpn/vpn_engine.h"

namespace {

const QString fallbackRemoteDns = QStringLiteral("1.1.1.1");
const QString fallbackLocalDns = QStringLiteral("8.8.8.8");

// The remote resolver, then the local one.
QStringList usedDnsServers(const QStringList& servers)
{
    if (servers.isEmpty()) {
        return {fallbackRemoteDns, fallbackLocalDns};
    }
    return {servers.at(0), servers.size() >= 2 ? servers.at(1) : fallbackLocalDns};
}

QString notAnAddress(const QString& trimmed)
{
    return QStringLiteral("The DNS server \"%1\" is not an IP address. Enter DNS servers as IP addresses, such as "
                          "1.1.1.1, in Settings.")
        .arg(trimmed);
}

// A value of the wrong kind inside a server's outbound object; the outbound step names the location.
struct WrongKind
{
    QString detail;
};

[[noreturn]] void wrongKind(const char* key, const char* expected)
{
    throw WrongKind{QStringLiteral("\"%1\" must be %2.").arg(QLatin1String(key), QLatin1String(expected))};
}

// Keys go in as listed: the core reads any order, people reviewing the file read this one.
Json object(std::initializer_list<std::pair<const char*, Json>> members)
{
    Json result = Json::object();
    for (const auto& [key, value] : members) {
        result[key] = value;
    }
    return result;
}

// A routing rule on one list, moved in whole: the lists are the long part of the document.
Json listRule(const char* key, Json&& list, Json outboundTag)
{
    Json rule = Json::object();
    rule[key] = std::move(list);
    rule["outbound"] = std::move(outboundTag);
    return rule;
}

Json text(const QString& value)
{
    return JsonText::toStd(value);
}

Json textList(const QStringList& values)
{
    Json result = Json::array();
    for (const QString& value : values) {
        result.push_back(text(value));
    }
    return result;
}

QString lowerText(const Json& value)
{
    return JsonText::fromStd(value.get_ref<const std::string&>()).toLower();
}

const Json& emptyObject()
{
    static const Json value = Json::object();
    return value;
}

// JSON null counts as missing throughout.
const Json* field(const Json& parent, const char* key)
{
    const auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const Json& objectAt(const Json& parent, const char* key)
{
    const Json* value = field(parent, key);
    if (!value) {
        return emptyObject();
    }
    if (!value->is_object()) {
        wrongKind(key, "an object");
    }
    return *value;
}

// The first element of a list of objects; an empty object when the list is missing or empty.
const Json& firstObjectAt(const Json& parent, const char* key)
{
    const Json* value = field(parent, key);
    if (!value) {
        return emptyObject();
    }
    if (!value->is_array()) {
        wrongKind(key, "a list of objects");
    }
    if (value->empty() || value->front().is_null()) {
        return emptyObject();
    }
    if (!value->front().is_object()) {
        wrongKind(key, "a list of objects");
    }
    return value->front();
}

Json textAt(const Json& parent, const char* key, const Json& fallback)
{
    const Json* value = field(parent, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_string()) {
        wrongKind(key, "a text");
    }
    return *value;
}

// Values the core takes "only when a non-empty text": any other kind is left out like an empty one.
const Json* nonEmptyTextAt(const Json& parent, const char* key)
{
    const Json* value = field(parent, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return nullptr;
    }
    return value;
}

Json wholeNumberAt(const Json& parent, const char* key, int fallback)
{
    const Json* value = field(parent, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number_integer()) {
        wrongKind(key, "a whole number");
    }
    return *value;
}

Json booleanAt(const Json& parent, const char* key, bool fallback)
{
    const Json* value = field(parent, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        wrongKind(key, "true or false");
    }
    return *value;
}

Json serverName(const Json& settings, const ServerConfig& server)
{
    if (const Json* name = nonEmptyTextAt(settings, "serverName")) {
        return *name;
    }
    return text(server.address());
}

void checkEndpoint(const ServerConfig& server)
{
    const QString name = server.displayName();
    if (server.address().trimmed().isEmpty()) {
        throw InvalidConfigInput(name.isEmpty()
                                     ? QStringLiteral("A location has no server address.")
                                     : QStringLiteral("The location \"%1\" has no server address.").arg(name));
    }
    if (server.port() < 1 || server.port() > 65535) {
        throw InvalidConfigInput(
            QStringLiteral("The location \"%1\" has the port %2; a port must be between 1 and 65535.")
                .arg(name)
                .arg(server.port()));
    }
}

const QStringList stunHosts = {
    QStringLiteral("stun.l.google.com"),      QStringLiteral("stun1.l.google.com"),
    QStringLiteral("stun2.l.google.com"),     QStringLiteral("stun3.l.google.com"),
    QStringLiteral("stun4.l.google.com"),     QStringLiteral("stun.cloudflare.com"),
    QStringLiteral("global.stun.twilio.com"), QStringLiteral("stun.nextcloud.com"),
};

const QStringList adKeywords = {
    QStringLiteral("doubleclick"),
    QStringLiteral("googlesyndication"),
    QStringLiteral("googleadservices"),
    QStringLiteral("adservice"),
    QStringLiteral("adnxs"),
};

} // namespace

UnsupportedOperation::UnsupportedOperation(const QString& text)
    : std::runtime_error(JsonText::toStd(QStringLiteral("Unsupported operation: ") + text))
{ }

InvalidConfigInput::InvalidConfigInput(const QString& sentence)
    : std::runtime_error(JsonText::toStd(sentence))
{ }

bool SingBoxConfigBuilder::supports(const ServerConfig& server)
{
    static const QStringList protocols = {"vless", "vmess", "trojan", "shadowsocks"};
    static const QStringList networks = {"tcp", "raw", "ws", "grpc", "httpupgrade"};
    return protocols.contains(server.protocol().toLower()) && networks.contains(server.network().toLower());
}

Json SingBoxConfigBuilder::build(const ServerConfig& server)
{
    if (clashSecret.isEmpty()) {
        throw std::logic_error("the statistics API needs a secret");
    }
    m_ignoredEntries.clear();
    Json config = Json::object();
    config["log"] = object({{"level", "warn"}, {"timestamp", true}});
    config["dns"] = dns(dnsServers, ipv6Guard);
    config["inbounds"] = inbounds();
    config["outbounds"] = outbounds(server);
    config["route"] = route();
    config["experimental"] =
        object({{"clash_api",
                 object({{"external_controller", text(QStringLiteral("127.0.0.1:%1").arg(clashPort))},
                         {"secret", text(clashSecret)}})}});
    return config;
}

QByteArray SingBoxConfigBuilder::buildJson(const ServerConfig& server)
{
    return JsonText::pretty(build(server));
}

QStringList SingBoxConfigBuilder::splitDnsServers(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QStringList servers;
    for (const QString& piece : text.split(separators)) {
        const QString server = piece.trimmed();
        if (!server.isEmpty()) {
            servers.append(server);
        }
    }
    return servers;
}

std::optional<QString> SingBoxConfigBuilder::checkDnsServers(const QStringList& servers)
{
    for (const QString& entry : usedDnsServers(servers)) {
        const QString trimmed = entry.trimmed();
        if (!IpText::parseEndpoint(trimmed)) {
            return notAnAddress(trimmed);
        }
    }
    return std::nullopt;
}

Json SingBoxConfigBuilder::dns(const QStringList& servers, bool ipv6Guard)
{
    const QStringList used = usedDnsServers(servers);
    return object({
        {"servers", Json::array({dnsServer(used.at(0), "remote", true), dnsServer(used.at(1), "local", false)})},
        {"final", "remote"},
        {"strategy", ipv6Guard ? "ipv4_only" : "prefer_ipv4"},
    });
}

// A UDP resolver needs an address: a host name would have to be resolved by a resolver first.
Json SingBoxConfigBuilder::dnsServer(const QString& entry, const char* tag, bool throughTunnel)
{
    const QString trimmed = entry.trimmed();
    const auto endpoint = IpText::parseEndpoint(trimmed);
    if (!endpoint) {
        throw InvalidConfigInput(notAnAddress(trimmed));
    }
    Json server = object({{"tag", tag}, {"type", "udp"}, {"server", text(endpoint->address)}});
    if (endpoint->port) {
        server["server_port"] = *endpoint->port;
    }
    if (throughTunnel) {
        server["detour"] = "proxy";
    }
    return server;
}

Json SingBoxConfigBuilder::inbounds() const
{
    Json list = Json::array();
    if (mode == TunnelMode::vpn) {
        list.push_back(object({
            {"type", "tun"},
            {"tag", "tun-in"},
            {"address", Json::array({"172.19.0.1/30"})},
            {"mtu", mtu},
            {"auto_route", true},
            {"strict_route", true},
            // No "stack": from sing-box 1.15 the field is deprecated (gone in 1.17) and official builds lack
            // gVisor; on 1.12-1.14 leaving it out gives the same mixed stack.
        }));
    }
    list.push_back(
        object({{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", socksPort}}));
    if (httpPort != socksPort) {
        list.push_back(
            object({{"type", "mixed"}, {"tag", "http-in"}, {"listen", "127.0.0.1"}, {"listen_port", httpPort}}));
    }
    return list;
}

Json SingBoxConfigBuilder::outbounds(const ServerConfig& server) const
{
    Json list = Json::array({outbound(server, QStringLiteral("proxy"), false)});
    for (qsizetype index = 0; index < appRoutes.size(); ++index) {
        const AppRoute& route = appRoutes.at(index);
        if (!nonBlank(route.processes).isEmpty()) {
            list.push_back(outbound(route.server, QStringLiteral("proxy-app-%1").arg(index), true));
        }
    }
    list.push_back(object({{"type", "direct"}, {"tag", "direct"}}));
    return list;
}

Json SingBoxConfigBuilder::outbound(const ServerConfig& server, const QString& tag, bool perAppRoute)
{
    checkEndpoint(server);
    try {
        return translate(server, tag);
    } catch (const WrongKind& wrong) {
        const QString lead = perAppRoute
            ? QStringLiteral("The settings of \"%1\", used by a per-app tunnel, can't be used: ")
                  .arg(server.displayName())
            : QStringLiteral("This location's settings can't be used: ");
        throw InvalidConfigInput(lead + wrong.detail);
    }
}

Json SingBoxConfigBuilder::translate(const ServerConfig& server, const QString& tag)
{
    if (!server.outbound().is_null() && !server.outbound().is_object()) {
        wrongKind("outbound", "an object");
    }
    const Json& source = server.outbound().is_object() ? server.outbound() : emptyObject();
    const Json& stream = objectAt(source, "streamSettings");
    const Json& settings = objectAt(source, "settings");
    const QString protocol = lowerText(textAt(source, "protocol", text(server.protocol())));

    Json result = object({{"tag", text(tag)}, {"server", text(server.address())}, {"server_port", server.port()}});
    if (protocol == QLatin1String("vless")) {
        const Json& user = firstUser(settings);
        result["type"] = "vless";
        result["uuid"] = textAt(user, "id", "");
        if (const Json* flow = nonEmptyTextAt(user, "flow")) {
            result["flow"] = *flow;
        }
    } else if (protocol == QLatin1String("vmess")) {
        const Json& user = firstUser(settings);
        result["type"] = "vmess";
        result["uuid"] = textAt(user, "id", "");
        result["security"] = textAt(user, "security", "auto");
        result["alter_id"] = wholeNumberAt(user, "alterId", 0);
    } else if (protocol == QLatin1String("trojan")) {
        const Json& entry = firstServer(settings);
        result["type"] = "trojan";
        result["password"] = textAt(entry, "password", "");
    } else if (protocol == QLatin1String("shadowsocks")) {
        const Json& entry = firstServer(settings);
        result["type"] = "shadowsocks";
        result["method"] = textAt(entry, "method", "chacha20-ietf-poly1305");
        result["password"] = textAt(entry, "password", "");
    } else {
        throw UnsupportedOperation(QStringLiteral("Protocol \"%1\" is not supported in VPN mode").arg(protocol));
    }
    if (Json block = tls(stream, server); !block.is_null()) {
        result["tls"] = std::move(block);
    }
    if (Json block = transport(stream); !block.is_null()) {
        result["transport"] = std::move(block);
    }
    return result;
}

const Json& SingBoxConfigBuilder::firstUser(const Json& settings)
{
    return firstObjectAt(firstObjectAt(settings, "vnext"), "users");
}

const Json& SingBoxConfigBuilder::firstServer(const Json& settings)
{
    return firstObjectAt(settings, "servers");
}

Json SingBoxConfigBuilder::tls(const Json& stream, const ServerConfig& server)
{
    const QString security = lowerText(textAt(stream, "security", "none"));
    if (security == QLatin1String("reality")) {
        const Json& reality = objectAt(stream, "realitySettings");
        return object({
            {"enabled", true},
            {"server_name", serverName(reality, server)},
            {"utls", object({{"enabled", true}, {"fingerprint", textAt(reality, "fingerprint", "chrome")}})},
            {"reality",
             object({{"enabled", true},
                     {"public_key", textAt(reality, "publicKey", "")},
                     {"short_id", textAt(reality, "shortId", "")}})},
        });
    }
    if (security != QLatin1String("tls")) {
        return nullptr;
    }
    const Json& settings = objectAt(stream, "tlsSettings");
    Json block = object({
        {"enabled", true},
        {"server_name", serverName(settings, server)},
        {"insecure", booleanAt(settings, "allowInsecure", false)},
    });
    if (const Json* fingerprint = nonEmptyTextAt(settings, "fingerprint")) {
        block["utls"] = object({{"enabled", true}, {"fingerprint", *fingerprint}});
    }
    if (const Json* alpn = field(settings, "alpn"); alpn && alpn->is_array() && !alpn->empty()) {
        for (const Json& protocol : *alpn) {
            if (!protocol.is_string()) {
                wrongKind("alpn", "a list of texts");
            }
        }
        block["alpn"] = *alpn;
    }
    return block;
}

Json SingBoxConfigBuilder::transport(const Json& stream)
{
    const Json network = textAt(stream, "network", "tcp");
    const QString name = lowerText(network);
    if (name == QLatin1String("ws")) {
        const Json& ws = objectAt(stream, "wsSettings");
        Json block = object({{"type", "ws"}, {"path", textAt(ws, "path", "/")}});
        const Json* host = nonEmptyTextAt(ws, "host");
        if (!host) {
            host = nonEmptyTextAt(objectAt(ws, "headers"), "Host");
        }
        if (host) {
            block["headers"] = object({{"Host", *host}});
        }
        return block;
    }
    if (name == QLatin1String("grpc")) {
        const Json& grpc = objectAt(stream, "grpcSettings");
        return object({{"type", "grpc"}, {"service_name", textAt(grpc, "serviceName", "xray")}});
    }
    if (name == QLatin1String("httpupgrade")) {
        const Json& upgrade = objectAt(stream, "httpupgradeSettings");
        Json block = object({{"type", "httpupgrade"}, {"path", textAt(upgrade, "path", "/")}});
        if (const Json* host = nonEmptyTextAt(upgrade, "host")) {
            block["host"] = *host;
        }
        return block;
    }
    if (name == QLatin1String("tcp") || name == QLatin1String("raw")) {
        return nullptr;
    }
    throw UnsupportedOperation(
        QStringLiteral("Transport \"%1\" is not supported in VPN mode — switch this connection to proxy mode.")
            .arg(JsonText::fromStd(network.get_ref<const std::string&>())));
}

Json SingBoxConfigBuilder::route()
{
    const bool onlyListedApps = !splitApps.isEmpty() && splitMode == SplitMode::onlyListed;
    Json route = object({
        {"auto_detect_interface", true},
        {"final", onlyListedApps ? "direct" : "proxy"},
        {"default_domain_resolver", object({{"server", "local"}})},
    });
    route["rules"] = routeRules();
    return route;
}

Json SingBoxConfigBuilder::routeRules()
{
    Json rules = Json::array();
    rules.push_back(object({{"action", "sniff"}}));
    rules.push_back(object({{"protocol", "dns"}, {"action", "hijack-dns"}}));
    if (webRtcGuard) {
        rules.push_back(object({{"domain_suffix", textList(stunHosts)}, {"action", "reject"}}));
        rules.push_back(object({{"network", "udp"},
                                {"port_range", Json::array({"3478:3478", "5349:5349", "19302:19309"})},
                                {"action", "reject"}}));
    }
    if (lanGuard) {
        rules.push_back(object({{"port", Json::array({137, 138, 139, 1900, 5353, 5355})}, {"action", "reject"}}));
        rules.push_back(object(
            {{"ip_cidr", Json::array({"224.0.0.0/4", "255.255.255.255/32", "ff00::/8"})}, {"action", "reject"}}));
    }
    if (quicGuard) {
        rules.push_back(object({{"network", "udp"}, {"port", 443}, {"action", "reject"}}));
    }
    if (ipv6Guard) {
        rules.push_back(object({{"ip_version", 6}, {"action", "reject"}}));
    }
    if (dnsGuard) {
        rules.push_back(object({{"network", "udp"}, {"port", 53}, {"outbound", "proxy"}}));
    }
    if (blockAds) {
        rules.push_back(object({{"domain_keyword", textList(adKeywords)}, {"action", "reject"}}));
    }
    if (bypassLan) {
        rules.push_back(object({{"ip_is_private", true}, {"outbound", "direct"}}));
    }
    // Bypass before tunnel, so an entry in both lists goes direct. An empty list would match everything.
    const std::pair<const RoutingRules*, const char*> lists[] = {{&bypassRules, "direct"}, {&tunnelRules, "proxy"}};
    for (const auto& [list, outboundTag] : lists) {
        if (Json domains = validDomains(list->domainSuffixes); !domains.empty()) {
            rules.push_back(listRule("domain_suffix", std::move(domains), outboundTag));
        }
        if (Json ranges = validRanges(list->ipCidrs); !ranges.empty()) {
            rules.push_back(listRule("ip_cidr", std::move(ranges), outboundTag));
        }
    }
    for (qsizetype index = 0; index < appRoutes.size(); ++index) {
        const QStringList names = nonBlank(appRoutes.at(index).processes);
        if (!names.isEmpty()) {
            rules.push_back(listRule("process_name", textList(names), text(QStringLiteral("proxy-app-%1").arg(index))));
        }
    }
    const QStringList splitNames = nonBlank(splitApps);
    if (!splitNames.isEmpty() && splitMode == SplitMode::exceptListed) {
        rules.push_back(listRule("process_name", textList(splitNames), "direct"));
    }
    if (!splitNames.isEmpty() && splitMode == SplitMode::onlyListed) {
        rules.push_back(listRule("process_name", textList(splitNames), "proxy"));
    }
    return rules;
}

QStringList SingBoxConfigBuilder::nonBlank(const QStringList& names)
{
    QStringList result;
    for (const QString& name : names) {
        if (!name.trimmed().isEmpty()) {
            result.append(name);
        }
    }
    return result;
}

// The core parses every entry and refuses the whole configuration for one bad range; a range it would refuse
// matches nothing, so leaving it out changes no route.
Json SingBoxConfigBuilder::validRanges(const QStringList& ranges)
{
    Json result = Json::array();
    for (const QString& range : ranges) {
        if (IpText::isPrefix(range)) {
            result.push_back(text(range));
        } else {
            m_ignoredEntries.append(
                QStringLiteral("ignored routing rule \"%1\": not a valid IP address or range").arg(range));
        }
    }
    return result;
}

// The core's suffix matcher fails at start on an empty entry.
Json SingBoxConfigBuilder::validDomains(const QStringList& domains)
{
    Json result = Json::array();
    for (const QString& domain : domains) {
        if (domain.isEmpty()) {
            m_ignoredEntries.append(QStringLiteral("ignored routing rule \"\": no domain name"));
        } else {
            result.push_back(text(domain));
        }
    }
    return result;
}
