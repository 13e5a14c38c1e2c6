#include "share_link.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>

#include "base/hex_digit.h"
#include "models/json_fields.h"
#include "models/trim.h"

namespace {

using Kind = ShareLinkError::Kind;

[[noreturn]] void fail(Kind kind, const char* message)
{
    throw ShareLinkError(kind, QString::fromLatin1(message));
}

[[noreturn]] void formatFail(const char* message)
{
    fail(Kind::format, message);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Strict: every "%" must start two hex digits and the bytes must be UTF-8. Raw characters, spaces included,
// pass as they are, since real names carry them unescaped.
std::optional<QString> percentDecode(const QString& text)
{
    if (!text.contains(u'%')) {
        return text;
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(QChar(raw[i + 1]));
        const int low = hexDigitValue(QChar(raw[i + 2]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return decodeUtf8(bytes);
}

QString decodedOrFail(const QString& text)
{
    auto decoded = percentDecode(text);
    if (!decoded) {
        fail(Kind::other, "malformed percent escape");
    }
    return *decoded;
}

// A port 1-65535, else 0.
int portNumber(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// A value in its text form: text as it is, anything else as compact JSON.
QString textForm(const Json& value)
{
    if (value.is_string()) {
        return JsonFields::toText(value);
    }
    return JsonText::compactString(value);
}

QString textOf(const Json& object, const char* key, const QString& fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    return textForm(*it);
}

bool validHostName(const QString& host)
{
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_' || c == u'~')) {
            return false;
        }
    }
    return true;
}

// "[v6]" without its brackets; the core cannot use them. Anything bracketed that is no IPv6 address is no host.
QString unbracket(const QString& host)
{
    if (!host.startsWith(u'[')) {
        return host;
    }
    QHostAddress address;
    if (!host.endsWith(u']') || !address.setAddress(host.mid(1, host.size() - 2))
        || address.protocol() != QAbstractSocket::IPv6Protocol) {
        formatFail("missing host or port");
    }
    return host.mid(1, host.size() - 2);
}

Json toStd(const QString& text)
{
    return JsonFields::toStd(text);
}

} // namespace

ShareLinkError::ShareLinkError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{ }

QString ShareLinkError::lineText() const
{
    return m_kind == Kind::format ? QStringLiteral("Format error: ") + message() : message();
}

// The parts of a link of the form scheme://userinfo@host:port/path?query#fragment, undecoded.
struct ShareLink::Uri
{
    QString userInfo;
    QString host; // without brackets
    int port = 0;
    QList<std::pair<QString, QString>> query; // decoded, in link order
    QString fragment;

    // The first value of a repeated parameter wins.
    QString param(const char* key, const QString& fallback = {}) const
    {
        const QLatin1String name(key);
        for (const auto& [k, v] : query) {
            if (k == name) {
                return v;
            }
        }
        return fallback;
    }
};

struct ShareLink::Stream
{
    QString network;
    QString security;
    QString sni;
    QString host;
    QString path;
    QString serviceName;
    QString fp;
    QString alpn;
    bool allowInsecure = false;
    QString publicKey;
    QString shortId;
    QString spiderX;
};

ParsedLinks ShareLink::parseMany(const QString& text, const QString& sourceId, qsizetype maxServers)
{
    ParsedLinks result;
    const QString body = maybeBase64(trimText(text));
    // Line by line, each copied only while it is read: a list of a million lines would cost more than the body.
    for (qsizetype start = 0; start <= body.size();) {
        qsizetype end = start;
        while (end < body.size() && body.at(end) != u'\n' && body.at(end) != u'\r') {
            ++end;
        }
        const QString line = trimText(body.mid(start, end - start));
        const bool crlf = end + 1 < body.size() && body.at(end) == u'\r' && body.at(end + 1) == u'\n';
        start = end + (crlf ? 2 : 1);
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(QLatin1String("//"))) {
            continue;
        }
        try {
            if (auto server = parse(line, sourceId)) {
                if (result.servers.size() == maxServers) {
                    result.tooMany = true;
                    break;
                }
                result.servers.append(std::move(*server));
            }
        } catch (const ShareLinkError& error) {
            QString shown = line;
            if (line.size() > 42) {
                // Never end on half a surrogate pair.
                const qsizetype cut = line.at(41).isHighSurrogate() ? 41 : 42;
                shown = line.left(cut) + QStringLiteral("…");
            }
            result.errors.append(shown + QStringLiteral(" — ") + error.lineText());
        }
    }
    return result;
}

std::optional<ServerConfig> ShareLink::parse(const QString& link, const QString& sourceId)
{
    if (link.size() > maxLinkLength) {
        fail(Kind::other, "link too long");
    }
    const qsizetype separator = link.indexOf(QLatin1String("://"));
    if (separator < 0) {
        return std::nullopt;
    }
    const QString scheme = link.left(separator).toLower();
    static const QRegularExpression schemeSyntax(QStringLiteral("^[a-z][a-z0-9+.-]{0,31}$"));
    if (!schemeSyntax.match(scheme).hasMatch()) {
        fail(Kind::other, "not a valid link");
    }
    if (scheme == QLatin1String("vless")) {
        return vless(link, sourceId);
    }
    if (scheme == QLatin1String("vmess")) {
        return vmess(link, sourceId);
    }
    if (scheme == QLatin1String("trojan")) {
        return trojan(link, sourceId);
    }
    if (scheme == QLatin1String("ss")) {
        return shadowsocks(link, sourceId);
    }
    throw ShareLinkError(Kind::format, scheme.toUpper() + QStringLiteral(" links are not supported yet"));
}

ShareLink::Uri ShareLink::parseUri(const QString& link)
{
    Uri uri;
    QString rest = link.mid(link.indexOf(QLatin1String("://")) + 3);
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        uri.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    QString query;
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        query = rest.mid(mark + 1);
        rest.truncate(mark);
    }
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        rest.truncate(slash);
    }
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
        uri.userInfo = rest.left(at);
        rest = rest.mid(at + 1);
    }
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) {
            formatFail("missing host or port");
        }
        uri.host = unbracket(rest.left(close + 1));
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            fail(Kind::other, "not a valid link");
        }
        portText = after.mid(1);
    } else {
        const qsizetype colon = rest.indexOf(u':');
        uri.host = colon < 0 ? rest : rest.left(colon);
        portText = colon < 0 ? QString() : rest.mid(colon + 1);
        if (!validHostName(uri.host)) {
            fail(Kind::other, "not a valid link");
        }
        // Host names are case-insensitive; one spelling keeps uids stable.
        uri.host = uri.host.toLower();
    }
    if (!portText.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(portText).hasMatch() || portText.toInt() > 65535) {
            fail(Kind::other, "not a valid link (bad port)");
        }
        uri.port = portText.toInt();
    }
    if (!query.isEmpty()) {
        for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString key = equals < 0 ? pair : pair.left(equals);
            const QString value = equals < 0 ? QString() : pair.mid(equals + 1);
            uri.query.append({decodedOrFail(key), decodedOrFail(value)});
        }
    }
    return uri;
}

// vless and trojan read their stream from the same query keys; only these defaults differ.
ShareLink::Stream ShareLink::queryStream(const Uri& uri, const char* security, const char* sniFallback, bool reality)
{
    return Stream{
        .network = uri.param("type", QStringLiteral("tcp")),
        .security = uri.param("security", QString::fromLatin1(security)),
        .sni = uri.param("sni", uri.param(sniFallback)),
        .host = uri.param("host"),
        .path = uri.param("path", QStringLiteral("/")),
        .serviceName = uri.param("serviceName"),
        .fp = uri.param("fp"),
        .alpn = uri.param("alpn"),
        .allowInsecure = uri.param("allowInsecure") == QLatin1String("1"),
        .publicKey = reality ? uri.param("pbk") : QString(),
        .shortId = reality ? uri.param("sid") : QString(),
        .spiderX = reality ? uri.param("spx") : QString(),
    };
}

ServerConfig ShareLink::vless(const QString& link, const QString& sourceId)
{
    const Uri uri = parseUri(link);
    const Stream stream = queryStream(uri, "none", "host", true);
    Json user = Json::object();
    user["id"] = toStd(decodedOrFail(uri.userInfo));
    user["encryption"] = toStd(uri.param("encryption", QStringLiteral("none")));
    user["level"] = 0;
    if (const QString flow = uri.param("flow"); !flow.isEmpty()) {
        user["flow"] = toStd(flow);
    }
    Json server = Json::object();
    server["address"] = toStd(uri.host);
    server["port"] = uri.port;
    server["users"] = Json::array({std::move(user)});
    Json outbound = Json::object();
    outbound["protocol"] = "vless";
    outbound["settings"] = {{"vnext", Json::array({std::move(server)})}};
    outbound["streamSettings"] = streamSettings(stream, uri.host);
    return build(uri.host, link, fragment(uri, uri.host), stream.network, std::move(outbound), uri.port,
                 QStringLiteral("vless"), stream.security, sourceId);
}

ServerConfig ShareLink::trojan(const QString& link, const QString& sourceId)
{
    const Uri uri = parseUri(link);
    const Stream stream = queryStream(uri, "tls", "peer", false);
    Json server = Json::object();
    server["address"] = toStd(uri.host);
    server["port"] = uri.port;
    server["password"] = toStd(decodedOrFail(uri.userInfo));
    server["level"] = 0;
    Json outbound = Json::object();
    outbound["protocol"] = "trojan";
    outbound["settings"] = {{"servers", Json::array({std::move(server)})}};
    outbound["streamSettings"] = streamSettings(stream, uri.host);
    return build(uri.host, link, fragment(uri, uri.host), stream.network, std::move(outbound), uri.port,
                 QStringLiteral("trojan"), stream.security, sourceId);
}

ServerConfig ShareLink::vmess(const QString& link, const QString& sourceId)
{
    const auto text = decodeBase64(pad(trimText(link.mid(8))));
    const auto payload = text ? JsonText::parseText(*text) : std::nullopt;
    if (!payload || !payload->is_object()) {
        formatFail("not a valid vmess payload");
    }
    const Json& p = *payload;
    const QString address = unbracket(textOf(p, "add", {}));
    const int port = portNumber(textOf(p, "port", QStringLiteral("0")));
    const QString tls = textOf(p, "tls", {});
    Stream stream{
        .network = textOf(p, "net", QStringLiteral("tcp")),
        .security = tls.isEmpty() ? QStringLiteral("none") : tls,
        .sni = {},
        .host = textOf(p, "host", {}),
        .path = textOf(p, "path", QStringLiteral("/")),
        // A gRPC entry carries its service name in "path".
        .serviceName = textOf(p, "path", {}),
        .fp = textOf(p, "fp", {}),
        .alpn = textOf(p, "alpn", {}),
        .allowInsecure = false,
        .publicKey = {},
        .shortId = {},
        .spiderX = {},
    };
    const QString sni = textOf(p, "sni", {});
    stream.sni = sni.isEmpty() ? stream.host : sni;
    bool aidOk = false;
    const int alterId = textOf(p, "aid", QStringLiteral("0")).toInt(&aidOk, 10);

    Json user = Json::object();
    user["id"] = toStd(textOf(p, "id", {}));
    user["alterId"] = aidOk ? alterId : 0;
    user["security"] = toStd(textOf(p, "scy", QStringLiteral("auto")));
    user["level"] = 0;
    Json server = Json::object();
    server["address"] = toStd(address);
    server["port"] = port;
    server["users"] = Json::array({std::move(user)});
    Json outbound = Json::object();
    outbound["protocol"] = "vmess";
    outbound["settings"] = {{"vnext", Json::array({std::move(server)})}};
    outbound["streamSettings"] = streamSettings(stream, address);
    const bool named = p.contains("ps") && !p["ps"].is_null();
    return build(address, link, named ? textOf(p, "ps", {}) : address, stream.network, std::move(outbound), port,
                 QStringLiteral("vmess"), stream.security, sourceId);
}

ServerConfig ShareLink::shadowsocks(const QString& link, const QString& sourceId)
{
    QString name;
    QString body = link;
    if (const qsizetype hash = link.indexOf(u'#'); hash >= 0) {
        name = decodedOrFail(link.mid(hash + 1));
        body = link.left(hash);
    }
    const QString rest = body.mid(5);
    QString method;
    QString password;
    QString hostPart;
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
        hostPart = rest.mid(at + 1);
        if (const qsizetype mark = hostPart.indexOf(u'?'); mark >= 0) {
            hostPart.truncate(mark);
        }
        const QString encoded = rest.left(at);
        const auto base64 = tryBase64(encoded);
        const QString credentials = base64 ? *base64 : decodedOrFail(encoded);
        const qsizetype colon = credentials.indexOf(u':');
        if (colon < 0) {
            formatFail("missing cipher in ss link");
        }
        method = credentials.left(colon);
        password = credentials.mid(colon + 1);
    } else {
        const qsizetype mark = rest.indexOf(u'?');
        const auto decoded = tryBase64(mark < 0 ? rest : rest.left(mark));
        if (!decoded) {
            formatFail("not a valid ss payload");
        }
        const qsizetype last = decoded->lastIndexOf(u'@');
        if (last < 0) {
            formatFail("malformed ss link");
        }
        // The credentials are what comes before the "@"; a ":" only in the address gives no cipher.
        const qsizetype colon = decoded->indexOf(u':');
        if (colon > last) {
            formatFail("missing cipher in ss link");
        }
        method = decoded->left(colon);
        password = decoded->mid(colon + 1, last - colon - 1);
        hostPart = decoded->mid(last + 1);
    }
    const auto [address, port] = splitHostPort(hostPart);
    Json server = Json::object();
    server["address"] = toStd(address);
    server["port"] = port;
    server["method"] = toStd(method);
    server["password"] = toStd(password);
    server["level"] = 0;
    Json outbound = Json::object();
    outbound["protocol"] = "shadowsocks";
    outbound["settings"] = {{"servers", Json::array({std::move(server)})}};
    outbound["streamSettings"] = {{"network", "tcp"}};
    const QString shown = trimText(name).isEmpty() ? address : name;
    return build(address, link, shown, QStringLiteral("tcp"), std::move(outbound), port, QStringLiteral("shadowsocks"),
                 QStringLiteral("none"), sourceId);
}

Json ShareLink::streamSettings(const Stream& s, const QString& address)
{
    Json out = Json::object();
    out["network"] = s.network == QLatin1String("h2") ? std::string("http") : JsonFields::toStd(s.network);
    out["security"] = toStd(s.security);
    if (s.network == QLatin1String("ws")) {
        Json ws = Json::object();
        ws["path"] = toStd(s.path.isEmpty() ? QStringLiteral("/") : s.path);
        if (!s.host.isEmpty()) {
            ws["headers"] = {{"Host", JsonFields::toStd(s.host)}};
        }
        out["wsSettings"] = std::move(ws);
    } else if (s.network == QLatin1String("grpc")) {
        QString service = s.serviceName;
        if (service.isEmpty() && s.path.isEmpty()) {
            service = QStringLiteral("xray");
        } else if (service.isEmpty()) {
            service = s.path;
            // Only a "/" that is there: Qt counts a negative position from the end.
            if (const qsizetype slash = service.indexOf(u'/'); slash >= 0) {
                service.remove(slash, 1);
            }
        }
        out["grpcSettings"] = {{"serviceName", JsonFields::toStd(service)}};
    } else if (s.network == QLatin1String("httpupgrade")) {
        Json upgrade = Json::object();
        upgrade["path"] = toStd(s.path.isEmpty() ? QStringLiteral("/") : s.path);
        if (!s.host.isEmpty()) {
            upgrade["host"] = toStd(s.host);
        }
        out["httpupgradeSettings"] = std::move(upgrade);
    }
    const QString serverName = s.sni.isEmpty() ? address : s.sni;
    if (s.security == QLatin1String("reality")) {
        Json reality = Json::object();
        reality["serverName"] = toStd(serverName);
        reality["publicKey"] = toStd(s.publicKey);
        reality["shortId"] = toStd(s.shortId);
        reality["spiderX"] = toStd(s.spiderX);
        reality["fingerprint"] = toStd(s.fp.isEmpty() ? QStringLiteral("chrome") : s.fp);
        out["realitySettings"] = std::move(reality);
    } else if (s.security == QLatin1String("tls")) {
        Json tls = Json::object();
        tls["serverName"] = toStd(serverName);
        tls["allowInsecure"] = s.allowInsecure;
        if (!s.fp.isEmpty()) {
            tls["fingerprint"] = toStd(s.fp);
        }
        if (!s.alpn.isEmpty()) {
            Json alpn = Json::array();
            for (const QString& entry : s.alpn.split(u',')) {
                alpn.push_back(JsonFields::toStd(entry));
            }
            tls["alpn"] = std::move(alpn);
        }
        out["tlsSettings"] = std::move(tls);
    }
    return out;
}

ServerConfig ShareLink::build(const QString& address, const QString& link, const QString& name, const QString& network,
                              Json outbound, int port, const QString& protocol, const QString& security,
                              const QString& sourceId)
{
    if (address.isEmpty() || port < 1 || port > 65535) {
        formatFail("missing host or port");
    }
    ServerConfig::Fields f;
    f.uid = sourceId + u'#' + protocol + u':' + address + u':' + QString::number(port);
    f.sourceId = sourceId;
    f.tag = name;
    f.name = name;
    f.protocol = protocol;
    f.transport = network;
    f.network = network;
    f.security = security;
    f.address = address;
    f.port = port;
    f.link = link;
    f.outbound = std::move(outbound);
    return ServerConfig(std::move(f));
}

QString ShareLink::maybeBase64(const QString& text)
{
    if (text.contains(QLatin1String("://"))) {
        return text;
    }
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace() && c != QChar(0xFEFF)) {
            compact.append(c);
        }
    }
    const auto decoded = decodeBase64(pad(compact));
    return decoded && decoded->contains(QLatin1String("://")) ? *decoded : text;
}

std::optional<QString> ShareLink::tryBase64(const QString& text)
{
    auto decoded = decodeBase64(pad(text));
    if (!decoded || !decoded->contains(u':')) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<QString> ShareLink::decodeBase64(const QString& text)
{
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns anything beyond Latin-1 into "?", which the decoder refuses.
    if (!result) {
        return std::nullopt;
    }
    return decodeUtf8(*result);
}

QString ShareLink::pad(QString text)
{
    text.replace(u'-', u'+').replace(u'_', u'/');
    if (const qsizetype rest = text.size() % 4; rest != 0) {
        text.append(QString(4 - rest, u'='));
    }
    return text;
}

std::pair<QString, int> ShareLink::splitHostPort(const QString& text)
{
    QString hostPort = text;
    if (const qsizetype slash = hostPort.indexOf(u'/'); slash >= 0) {
        hostPort.truncate(slash);
    }
    if (const qsizetype mark = hostPort.indexOf(u'?'); mark >= 0) {
        hostPort.truncate(mark);
    }
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            formatFail("missing host or port");
        }
        const QString after = hostPort.mid(close + 1);
        return {unbracket(hostPort.left(close + 1)), after.startsWith(u':') ? portNumber(after.mid(1)) : 0};
    }
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon < 0) {
        return {hostPort, 0};
    }
    return {hostPort.left(colon), portNumber(hostPort.mid(colon + 1))};
}

QString ShareLink::fragment(const Uri& uri, const QString& fallback)
{
    const QString raw = trimText(uri.fragment);
    if (raw.isEmpty()) {
        return fallback;
    }
    return percentDecode(raw).value_or(raw);
}
