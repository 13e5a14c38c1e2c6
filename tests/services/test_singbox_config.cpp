/*
 * Checks SingBoxConfigBuilder from outside: a location and some options go in, and the sing-box
 * JSON, the list of ignored entries or the failure text is compared with what a row expects. Most
 * slots come in pairs, where the one ending in _data fills a table and its partner runs once per
 * row. Whole configurations are compared with golden files named after the row, while smaller
 * tables look at one outbound, the DNS servers or one message. The tests share no builder: they
 * start from defaultBuilder and change what the case needs before building. ignoredEntries has to
 * be read after the build it describes.
 */
#include <functional>
#include <stdexcept>

#include <QFile>
#include <QTest>

#include "services/routing.h"
#include "services/share_link.h"
#include "services/singbox_config.h"
#include "services/vpn/vpn_engine.h"
#include "suite_registry.h"
#include "test_main.h"

using Configure = std::function<void(SingBoxConfigBuilder&)>;
// Lets a row of a test table hold a function, so goldens_data can store the edit to the builder
// itself and not a long list of option columns.
Q_DECLARE_METATYPE(Configure)

namespace {

// Must not be empty: build throws std::logic_error on an empty secret, which secretIsRequired
// checks by clearing it.
const QString secret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

Json parsed(const char* text)
{
    // The result is dereferenced without a check, so the text passed here has to be valid JSON. A
    // typing error in a literal breaks the test at this point and gives no readable failure.
    return *JsonText::parse(QByteArrayView(text));
}

ServerConfig server(const QString& name, const QString& address, int port, const Json& outbound)
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("test#") + name;
    fields.name = name;
    // The record's protocol is copied from the outbound, so the two agree. An outbound without the
    // key gives an empty protocol. withOutbound differs on purpose of its rows: there the record
    // says trojan whatever the outbound holds.
    fields.protocol = JsonText::fromStd(outbound.value("protocol", std::string()));
    fields.address = address;
    fields.port = port;
    fields.outbound = outbound;
    return ServerConfig(std::move(fields));
}

// A plain Trojan location over TCP with TLS, as a panel sends it.
ServerConfig trojanServer(const QString& name = QStringLiteral("Frankfurt"),
                          const QString& address = QStringLiteral("de1.example.net"), int port = 443)
{
    // The address and port inside the settings differ from those of the record. A builder that
    // took its endpoint from here would write ignored.example.net and port 1, and the goldens
    // would no longer match.
    return server(name, address, port, parsed(R"({
        "protocol": "trojan",
        "settings": {"servers": [{"address": "ignored.example.net", "port": 1, "password": "made-up-password"}]},
        "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "de1.example.net"}}
    })"));
}

// The options of a fresh install, with a fixed statistics port and secret.
SingBoxConfigBuilder defaultBuilder()
{
    // Options not assigned below keep the builder's own initial values: blockAds, the split apps,
    // the routing rules and the per-app routes. A change to one of those initial values therefore
    // shows up in the tests that use this helper.
    SingBoxConfigBuilder builder;
    builder.dnsGuard = true;
    builder.ipv6Guard = true;
    builder.webRtcGuard = true;
    builder.lanGuard = true;
    builder.quicGuard = false;
    builder.mode = TunnelMode::proxy;
    builder.socksPort = 10808;
    builder.httpPort = 10809;
    builder.dnsServers = {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
    builder.bypassLan = true;
    builder.splitMode = SplitMode::all;
    builder.clashPort = 9090;
    builder.clashSecret = secret;
    return builder;
}

// Also turns off bypassLan and blockAds, which are not guards, so that a row can switch on one
// thing and see its effect alone. Mode, ports, DNS servers, split mode and the statistics settings
// stay as they were. Call it before the row's own changes, or it undoes them.
void guardsOff(SingBoxConfigBuilder& builder)
{
    builder.dnsGuard = false;
    builder.ipv6Guard = false;
    builder.webRtcGuard = false;
    builder.lanGuard = false;
    builder.quicGuard = false;
    builder.bypassLan = false;
    builder.blockAds = false;
}

// A location at h.example:443 whose record says Trojan, with the given outbound object.
ServerConfig withOutbound(const QByteArray& outbound)
{
    // The protocol set here counts when the outbound names none, which the row "protocol from the
    // record" relies on. The outbound may be any valid JSON, even a list such as [1], but text
    // that doesn't parse must not be passed, since the result is dereferenced unchecked.
    ServerConfig::Fields fields;
    fields.name = QStringLiteral("Test");
    fields.protocol = QStringLiteral("trojan");
    fields.address = QStringLiteral("h.example");
    fields.port = 443;
    fields.outbound = *JsonText::parse(outbound);
    return ServerConfig(std::move(fields));
}

// The user's text of the failure that building gives.
template<typename Failure>
QString failureText(SingBoxConfigBuilder& builder, const ServerConfig& server)
{
    // Catches the named failure type and types derived from it. Another exception passes through
    // and fails the test, so the type is checked along with the text. If nothing is thrown, the
    // result is "<built>", which equals no expected message and shows in the comparison that the
    // build went through.
    try {
        builder.build(server);
    } catch (const Failure& failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("<built>");
}

QString goldenPath(const QString& name)
{
    // KORV_TEST_FIXTURES has to be a string literal, because it is joined to the rest at compile
    // time. The row "defaults" leads to /singbox/defaults.json below that folder.
    return QStringLiteral(KORV_TEST_FIXTURES "/singbox/%1.json").arg(name);
}

// Byte for byte; KORV_UPDATE_GOLDENS=1 rewrites the file for review instead.
void compareWithGolden(const QByteArray& actual, const QString& name)
{
    // The checks in this helper return from the helper alone, not from the test slot that called
    // it. After a mismatch the caller still runs its next lines, so goldens goes on to compare the
    // ignored entries.
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIntValue("KORV_UPDATE_GOLDENS") == 1) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file ends with one newline that the builder's output doesn't have. The comparison
        // below adds the same newline, so both places must change together. Nothing is compared in
        // this mode.
        file.write(actual + '\n');
        return;
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray expected = file.readAll();
    if (expected == actual + '\n') {
        return;
    }
    // Reached when the bytes differ, to find the first line that does. Splitting at newlines loses
    // nothing, so unequal contents differ in some line or in the number of lines.
    const QList<QByteArray> want = expected.split('\n');
    const QList<QByteArray> got = (actual + '\n').split('\n');
    for (qsizetype line = 0; line < std::max(want.size(), got.size()); ++line) {
        const QByteArray wantLine = line < want.size() ? want.at(line) : "<end>";
        const QByteArray gotLine = line < got.size() ? got.at(line) : "<end>";
        if (wantLine != gotLine) {
            // The two JSON lines go in through one call of arg, which fills both places in a
            // single pass. With a call for each, a "%4" inside the first line would be taken for a
            // place to fill. QFAIL returns, so the first difference alone is reported.
            QFAIL(qPrintable(QStringLiteral("%1.json line %2: expected %3, got %4")
                                 .arg(name)
                                 .arg(line + 1)
                                 .arg(QString::fromUtf8(wantLine), QString::fromUtf8(gotLine))));
        }
    }
}

} // namespace

// Qt Test calls the private slots as tests and uses a slot ending in _data to fill the table of
// its namesake, so the two names of a pair must change together. As the class has Q_OBJECT in a
// .cpp file, the generated .moc has to be included at the end.
class TestSingBoxConfig : public QObject
{
    Q_OBJECT

private slots:
    void goldens_data();
    void goldens();
    void shareLinkGoldens_data();
    void shareLinkGoldens();
    void outboundForms_data();
    void outboundForms();
    void wrongKinds_data();
    void wrongKinds();
    void unsupported_data();
    void unsupported();
    void badEndpoints_data();
    void badEndpoints();
    void dnsServers_data();
    void dnsServers();
    void splitDnsServers_data();
    void splitDnsServers();
    void ignoredEntriesArePerBuild();
    void secretIsRequired();
    void supports_data();
    void supports();
};

void TestSingBoxConfig::goldens_data()
{
    // The column holds an edit that goldens applies to a fresh defaultBuilder. The row's name is
    // also the golden's file name, so renaming a row means renaming its file.
    QTest::addColumn<Configure>("configure");
    // The expected messages are compared as a list, so their order and repeats count.
    QTest::addColumn<QStringList>("ignored");
    const QStringList none;

    // Both local ports become 10808, the SOCKS port of defaultBuilder.
    QTest::newRow("proxy_equal_ports_all_off") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.httpPort = b.socksPort;
    }) << none;
    QTest::newRow("defaults") << Configure([](SingBoxConfigBuilder&) {}) << none;
    // Doesn't call guardsOff, so the four guards that defaultBuilder turns on stay on, and
    // quicGuard and blockAds join them. The split list holds a blank name between two real ones,
    // and the rules mix a domain with an IPv4 and an IPv6 range.
    QTest::newRow("vpn_everything_on") << Configure([](SingBoxConfigBuilder& b) {
        b.mode = TunnelMode::vpn;
        b.quicGuard = true;
        b.blockAds = true;
        b.splitMode = SplitMode::exceptListed;
        b.splitApps = {QStringLiteral("steam.exe"), QStringLiteral(" "), QStringLiteral("Discord.exe")};
        b.bypassRules = RoutingRules::parse({QStringLiteral("bank.example"), QStringLiteral("192.168.50.0/24")});
        b.tunnelRules = RoutingRules::parse({QStringLiteral("video.example"), QStringLiteral("2001:db8::/32")});
        b.appRoutes = {AppRoute{{QStringLiteral("chrome.exe")},
                                trojanServer(QStringLiteral("Tokyo"), QStringLiteral("jp1.example.net"), 8443)}};
    }) << none;
    // Pointers to members let one loop make the five guard rows. A new guard needs an entry here,
    // a line in guardsOff and a golden named after the entry.
    const std::pair<const char*, bool SingBoxConfigBuilder::*> guards[] = {
        {"guard_dns_alone", &SingBoxConfigBuilder::dnsGuard},
        {"guard_ipv6_alone", &SingBoxConfigBuilder::ipv6Guard},
        {"guard_webrtc_alone", &SingBoxConfigBuilder::webRtcGuard},
        {"guard_lan_alone", &SingBoxConfigBuilder::lanGuard},
        {"guard_quic_alone", &SingBoxConfigBuilder::quicGuard},
    };
    for (const auto& [name, guard] : guards) {
        // The pointer is captured by value because the function runs later, in goldens, when the
        // loop variable is gone.
        QTest::newRow(name) << Configure([guard](SingBoxConfigBuilder& b) {
            guardsOff(b);
            b.*guard = true;
        }) << none;
    }
    // One list serves three rows that differ in the split mode alone. It holds an empty name and
    // one with a leading blank, so the goldens also fix how such names are handled.
    const QStringList apps = {QStringLiteral("telegram.exe"), QStringLiteral(""), QStringLiteral(" firefox.exe")};
    QTest::newRow("split_all") << Configure([apps](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.splitApps = apps;
    }) << none;
    QTest::newRow("split_only_listed") << Configure([apps](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.splitApps = apps;
        b.splitMode = SplitMode::onlyListed;
    }) << none;
    QTest::newRow("split_except_listed") << Configure([apps](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.splitApps = apps;
        b.splitMode = SplitMode::exceptListed;
    }) << none;
    // The list is not empty, yet no name in it is usable. This is the edge case for onlyListed,
    // where the listed apps decide what goes through the tunnel.
    QTest::newRow("split_only_listed_blanks") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.splitApps = {QStringLiteral(""), QStringLiteral("  ")};
        b.splitMode = SplitMode::onlyListed;
    }) << none;
    QTest::newRow("rules_duplicates_bad_range_empty_domain")
        << Configure([](SingBoxConfigBuilder& b) {
               guardsOff(b);
               b.bypassRules = RoutingRules::parse({QStringLiteral("Media.LAN/path"), QStringLiteral("media.lan"),
                                                    QStringLiteral("10.0.0.0/8"), QStringLiteral("999.1.1.1"),
                                                    QStringLiteral("http://"), QStringLiteral("10.0.0.0/8")});
               b.tunnelRules = RoutingRules::parse({QStringLiteral("media.lan"), QStringLiteral("cafe:babe"),
                                                    QStringLiteral("https:///x"), QStringLiteral("::1")});
           })
        << QStringList{
               QStringLiteral("ignored routing rule \"\": no domain name"),
               QStringLiteral("ignored routing rule \"999.1.1.1/32\": not a valid IP address or range"),
               QStringLiteral("ignored routing rule \"\": no domain name"),
               QStringLiteral("ignored routing rule \"cafe:babe/128\": not a valid IP address or range"),
           };
    // No rule is left after the check: "/path" has nothing before the slash, so its domain is
    // empty, and 33 is beyond the 32 bits of an IPv4 address. The build still goes through.
    QTest::newRow("only_bad_rules") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.tunnelRules = RoutingRules::parse({QStringLiteral("/path"), QStringLiteral("10.0.0.0/33")});
    })
                                    << QStringList{
                                           QStringLiteral("ignored routing rule \"\": no domain name"),
                                           QStringLiteral(
                                               "ignored routing rule \"10.0.0.0/33\": not a valid IP address or range"),
                                       };
    QTest::newRow("app_routes_first_blank") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        // A blank route is not translated, so its unusable server does not fail the build.
        b.appRoutes = {AppRoute{{QStringLiteral(" "), QStringLiteral("")}, trojanServer("Nowhere", "", 0)},
                       AppRoute{{QStringLiteral("chrome.exe"), QStringLiteral(""), QStringLiteral("Code.exe")},
                                trojanServer(QStringLiteral("Tokyo"), QStringLiteral("jp1.example.net"), 8443)}};
    }) << none;
    QTest::newRow("dns_empty") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.dnsServers = {};
    }) << none;
    QTest::newRow("dns_one") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.dnsServers = {QStringLiteral("9.9.9.9")};
    }) << none;
    QTest::newRow("dns_ipv6_with_port") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.dnsServers = {QStringLiteral("[2606:4700:4700::1111]:53"), QStringLiteral("1.0.0.1:5353")};
    }) << none;
    // The third entry is no address, yet the row expects a normal build, as two servers at most
    // are used and later ones are not looked at.
    QTest::newRow("dns_three") << Configure([](SingBoxConfigBuilder& b) {
        guardsOff(b);
        b.dnsServers = {QStringLiteral("9.9.9.9"), QStringLiteral("2620:fe::fe"), QStringLiteral("not checked")};
    }) << none;
}

void TestSingBoxConfig::goldens()
{
    QFETCH(Configure, configure);
    QFETCH(QStringList, ignored);
    SingBoxConfigBuilder builder = defaultBuilder();
    // Has to follow defaultBuilder, since the row states just its differences from the defaults.
    configure(builder);
    compareWithGolden(builder.buildJson(trojanServer()), QString::fromLatin1(QTest::currentDataTag()));
    // Read after buildJson, because the list belongs to the latest build.
    QCOMPARE(builder.ignoredEntries(), ignored);
}

// Pasted links go through the real parser, so its outbound form and the builder's reading of it meet here.
void TestSingBoxConfig::shareLinkGoldens_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("link_vless_reality_flow")
        << QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:443?type=tcp&security=reality"
                          "&sni=www.example.com&fp=firefox&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba8"
                          "&spx=%2F&flow=xtls-rprx-vision#Amsterdam");
    // The path is percent-encoded since it contains marks that have a meaning in a link:
    // %2Fray%3Fed%3D2048 stands for /ray?ed=2048. Unescaped, its "?" and "=" would mix with the
    // link's own query.
    QTest::newRow("link_vless_ws_tls") << QStringLiteral(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@de1.example.net:443?type=ws&security=tls"
        "&sni=de1.example.net&host=cdn.example.net&path=%2Fray%3Fed%3D2048&fp=chrome"
        "&alpn=h2,http/1.1#Frankfurt%20WS");
    // A vmess link is a JSON object in Base64. Its port and aid are texts here, "443" and "0",
    // while the builder refuses a text as alterId, as wrongKinds shows, so the parser must not
    // hand the value on unchanged.
    QTest::newRow("link_vmess_grpc") << QStringLiteral("vmess://")
            + QString::fromLatin1(QByteArrayLiteral(
                                      R"({"v":"2","ps":"Tokyo gRPC","add":"jp1.example.net","port":"443",)"
                                      R"("id":"2f5b3b4e-6a43-4f4e-9d8c-1b0c6a9d2e11","aid":"0","scy":"auto",)"
                                      R"("net":"grpc","type":"gun","host":"","path":"tokyo-grpc","tls":"tls",)"
                                      R"("sni":"jp1.example.net","alpn":"h2","fp":"chrome"})")
                                      .toBase64());
    // The "@" of the password is written as %40, because a plain one would end the password and
    // start the host.
    QTest::newRow("link_trojan_httpupgrade")
        << QStringLiteral("trojan://made-up%40password@us1.example.net:8443?type=httpupgrade&host=up.example.net"
                          "&path=%2Fupgrade&sni=us1.example.net&allowInsecure=1#New%20York");
    // Method and password are joined by a colon and encoded in URL-safe Base64 without the closing
    // "=" signs, so decoding must accept text without padding.
    QTest::newRow("link_shadowsocks") << QStringLiteral("ss://")
            + QString::fromLatin1(QByteArrayLiteral("chacha20-ietf-poly1305:made-up-secret")
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + QStringLiteral("@sg1.example.net:8388/?plugin=ignored#Singapore");
}

void TestSingBoxConfig::shareLinkGoldens()
{
    QFETCH(QString, link);
    const std::optional<ServerConfig> server = ShareLink::parse(link, QStringLiteral("man_test"));
    // Stops the row if the parser refuses the link, because the optional is dereferenced below.
    QVERIFY(server);
    SingBoxConfigBuilder builder = defaultBuilder();
    guardsOff(builder);
    compareWithGolden(builder.buildJson(*server), QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(builder.ignoredEntries().isEmpty());
}

void TestSingBoxConfig::outboundForms_data()
{
    // The expected object leaves out tag, server and server_port, which outboundForms adds because
    // they are the same for these rows.
    QTest::addColumn<QByteArray>("outbound");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("vless without vnext") << QByteArray(R"({"protocol":"vless"})")
                                         << QByteArray(R"({"type":"vless","uuid":""})");
    QTest::newRow("vless empty users, non-text flow")
        << QByteArray(R"({"protocol":"vless","settings":{"vnext":[{"users":[]}]}})")
        << QByteArray(R"({"type":"vless","uuid":""})");
    // A null id is treated as missing and gives an empty uuid, while a number there fails, as
    // wrongKinds shows. The flow is more lenient: 5 is dropped without a failure. "VLESS" also
    // shows that the protocol is matched without regard to case.
    QTest::newRow("vless null values count as missing")
        << QByteArray(R"({"protocol":"VLESS","settings":{"vnext":[{"users":[{"id":null,"flow":5}]}]},
                         "streamSettings":null})")
        << QByteArray(R"({"type":"vless","uuid":""})");
    QTest::newRow("vmess without alterId")
        << QByteArray(R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u-1"}]}]}})")
        << QByteArray(R"({"type":"vmess","uuid":"u-1","security":"auto","alter_id":0})");
    QTest::newRow("protocol from the record") << QByteArray(R"({"settings":{"servers":[{"password":"p"}]}})")
                                              << QByteArray(R"({"type":"trojan","password":"p"})");
    QTest::newRow("shadowsocks defaults")
        << QByteArray(R"({"protocol":"shadowsocks"})")
        << QByteArray(R"({"type":"shadowsocks","method":"chacha20-ietf-poly1305","password":""})");
    // An empty serverName falls back to the record's address, h.example. Reality gets a utls part
    // with the fingerprint chrome even though the settings name none, whereas plain TLS with an
    // empty fingerprint, in the next row, gets no utls part.
    QTest::newRow("reality without serverName")
        << QByteArray(
               R"({"protocol":"vless","streamSettings":{"security":"reality","realitySettings":{"serverName":""}}})")
        << QByteArray(
               R"({"type":"vless","uuid":"","tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"","short_id":""}}})");
    QTest::newRow("tls with empty fingerprint and alpn")
        << QByteArray(
               R"({"protocol":"trojan","streamSettings":{"security":"tls","tlsSettings":{"fingerprint":"","alpn":[],"allowInsecure":true}}})")
        << QByteArray(
               R"({"type":"trojan","password":"","tls":{"enabled":true,"server_name":"h.example","insecure":true}})");
    // An alpn that is a plain text is left out quietly. A list with a wrong element, such as [1],
    // is refused in wrongKinds, so the two cases must stay apart.
    QTest::newRow("alpn of another kind left out")
        << QByteArray(R"({"protocol":"trojan","streamSettings":{"security":"tls","tlsSettings":{"alpn":"h2"}}})")
        << QByteArray(
               R"({"type":"trojan","password":"","tls":{"enabled":true,"server_name":"h.example","insecure":false}})");
    // An empty host counts as not given, so the Host header is used. The missing path becomes "/".
    QTest::newRow("ws host from headers, empty host ignored")
        << QByteArray(
               R"({"protocol":"trojan","streamSettings":{"network":"ws","wsSettings":{"host":"","headers":{"Host":"cdn.example"}}}})")
        << QByteArray(
               R"({"type":"trojan","password":"","transport":{"type":"ws","path":"/","headers":{"Host":"cdn.example"}}})");
    QTest::newRow("grpc default service")
        << QByteArray(R"({"protocol":"trojan","streamSettings":{"network":"grpc"}})")
        << QByteArray(R"({"type":"trojan","password":"","transport":{"type":"grpc","service_name":"xray"}})");
    QTest::newRow("raw has no transport")
        << QByteArray(R"({"protocol":"trojan","streamSettings":{"network":"raw","security":"none"}})")
        << QByteArray(R"({"type":"trojan","password":""})");
}

void TestSingBoxConfig::outboundForms()
{
    QFETCH(QByteArray, outbound);
    QFETCH(QByteArray, expected);
    SingBoxConfigBuilder builder = defaultBuilder();
    const Json config = builder.build(withOutbound(outbound));
    // Starts with the fields that come from the record made by withOutbound, then adds the row's
    // own. A key given in the row would replace one of these.
    Json want = parsed(R"({"tag":"proxy","server":"h.example","server_port":443})");
    want.update(*JsonText::parse(expected));
    // The chosen location has to be the first outbound. Comparing text rather than values makes
    // key order and number form count too, so 0 and 0.0 would differ.
    QCOMPARE(JsonText::compact(config["outbounds"][0]), JsonText::compact(want));
}

void TestSingBoxConfig::wrongKinds_data()
{
    QTest::addColumn<QByteArray>("outbound");
    QTest::addColumn<QString>("message");
    // The opening used when the chosen location is at fault. The rest names the last key, not the
    // path to it, and the kind that was expected.
    const QString lead = QStringLiteral("This location's settings can't be used: ");
    QTest::newRow("settings text") << QByteArray(R"({"protocol":"vless","settings":"x"})")
                                   << lead + "\"settings\" must be an object.";
    QTest::newRow("vnext object") << QByteArray(R"({"protocol":"vless","settings":{"vnext":{}}})")
                                  << lead + "\"vnext\" must be a list of objects.";
    QTest::newRow("users of numbers") << QByteArray(R"({"protocol":"vmess","settings":{"vnext":[{"users":[5]}]}})")
                                      << lead + "\"users\" must be a list of objects.";
    // It is the kind of the JSON value that counts, not its amount: 0.0 equals a whole number but
    // is stored as a real one and is refused.
    QTest::newRow("alterId real") << QByteArray(
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":0.0}]}]}})")
                                  << lead + "\"alterId\" must be a whole number.";
    QTest::newRow("alterId text") << QByteArray(
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"alterId":"0"}]}]}})")
                                  << lead + "\"alterId\" must be a whole number.";
    QTest::newRow("id number") << QByteArray(R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":7}]}]}})")
                               << lead + "\"id\" must be a text.";
    QTest::newRow("password number") << QByteArray(R"({"protocol":"trojan","settings":{"servers":[{"password":1}]}})")
                                     << lead + "\"password\" must be a text.";
    QTest::newRow("alpn numbers") << QByteArray(
        R"({"protocol":"trojan","streamSettings":{"security":"tls","tlsSettings":{"alpn":[1]}}})")
                                  << lead + "\"alpn\" must be a list of texts.";
    QTest::newRow("allowInsecure text") << QByteArray(
        R"({"protocol":"trojan","streamSettings":{"security":"tls","tlsSettings":{"allowInsecure":"1"}}})")
                                        << lead + "\"allowInsecure\" must be true or false.";
    // The record's protocol steps in for a missing one, not for one of the wrong kind, so this
    // fails although the record says trojan.
    QTest::newRow("protocol number") << QByteArray(R"({"protocol":3})") << lead + "\"protocol\" must be a text.";
    QTest::newRow("network list") << QByteArray(R"({"protocol":"trojan","streamSettings":{"network":["ws"]}})")
                                  << lead + "\"network\" must be a text.";
    QTest::newRow("ws headers text") << QByteArray(
        R"({"protocol":"trojan","streamSettings":{"network":"ws","wsSettings":{"headers":"x"}}})")
                                     << lead + "\"headers\" must be an object.";
    QTest::newRow("outbound list") << QByteArray(R"([1])") << lead + "\"outbound\" must be an object.";
}

void TestSingBoxConfig::wrongKinds()
{
    QFETCH(QByteArray, outbound);
    QFETCH(QString, message);
    SingBoxConfigBuilder builder = defaultBuilder();
    const ServerConfig chosen = withOutbound(outbound);
    QCOMPARE(failureText<InvalidConfigInput>(builder, chosen), message);

    // The same settings on a per-app tunnel's location name that location.
    SingBoxConfigBuilder routed = defaultBuilder();
    // Works on a copy of the fields, so the location keeps its bad outbound and just gets another
    // name, which the message must show.
    ServerConfig::Fields other = chosen.fields();
    other.name = QStringLiteral("Oslo");
    // The app name must not be blank. A blank route is not translated, so the bad settings would
    // go unnoticed and the build would succeed.
    routed.appRoutes = {AppRoute{{QStringLiteral("app.exe")}, ServerConfig(std::move(other))}};
    // The chosen location is a good one here, so the failure can come from the route alone.
    const QString routedText = failureText<InvalidConfigInput>(routed, trojanServer());
    // Compares up to the quote that opens the key's name, since the key and the expected kind vary
    // from row to row.
    QVERIFY2(routedText.startsWith("The settings of \"Oslo\", used by a per-app tunnel, can't be used: \""),
             qPrintable(routedText));
}

void TestSingBoxConfig::unsupported_data()
{
    QTest::addColumn<QByteArray>("outbound");
    QTest::addColumn<QString>("message");
    // The protocol appears in lower case in the message, "Socks" as "socks", while a transport is
    // quoted as written, which the row with "QUIC" fixes.
    QTest::newRow("socks") << QByteArray(R"({"protocol":"Socks"})")
                           << "Unsupported operation: Protocol \"socks\" is not supported in VPN mode";
    QTest::newRow("h2") << QByteArray(R"({"protocol":"vless","streamSettings":{"network":"h2"}})")
                        << QString::fromUtf8("Unsupported operation: Transport \"h2\" is not supported in VPN mode — "
                                             "switch this connection to proxy mode.");
    QTest::newRow("quic as written") << QByteArray(R"({"protocol":"vmess","streamSettings":{"network":"QUIC"}})")
                                     << QString::fromUtf8("Unsupported operation: Transport \"QUIC\" is not supported "
                                                          "in VPN mode — switch this connection to proxy mode.");
}

void TestSingBoxConfig::unsupported()
{
    QFETCH(QByteArray, outbound);
    QFETCH(QString, message);
    SingBoxConfigBuilder builder = defaultBuilder();
    QCOMPARE(failureText<UnsupportedOperation>(builder, withOutbound(outbound)), message);
}

void TestSingBoxConfig::badEndpoints_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("perAppRoute");
    QTest::addColumn<QString>("message");
    // The ports tried are 0 and 65536, the nearest values outside the range of 1 to 65535. The
    // rows alternate between the chosen location and a per-app route, and the wording is the same
    // for both, unlike the messages in wrongKinds.
    QTest::newRow("empty address") << "" << 443 << false << "The location \"Lisbon\" has no server address.";
    QTest::newRow("blank address") << "  " << 443 << true << "The location \"Lisbon\" has no server address.";
    QTest::newRow("port zero") << "pt.example" << 0 << false
                               << "The location \"Lisbon\" has the port 0; a port must be between 1 and 65535.";
    QTest::newRow("port too high") << "pt.example" << 65536 << true
                                   << "The location \"Lisbon\" has the port 65536; a port must be between 1 and 65535.";
}

void TestSingBoxConfig::badEndpoints()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, perAppRoute);
    QFETCH(QString, message);
    SingBoxConfigBuilder builder = defaultBuilder();
    const ServerConfig bad = trojanServer(QStringLiteral("Lisbon"), address, port);
    if (perAppRoute) {
        builder.appRoutes = {AppRoute{{QStringLiteral("app.exe")}, bad}};
    }
    // For a route the chosen location has to be usable, or its own failure could hide the one
    // under test.
    QCOMPARE(failureText<InvalidConfigInput>(builder, perAppRoute ? trojanServer() : bad), message);
}

void TestSingBoxConfig::dnsServers_data()
{
    QTest::addColumn<QStringList>("servers");
    // A text here means that the build must fail and quote it. If it is empty, the build must
    // succeed and give the expected list.
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("none") << QStringList{} << ""
                          << QByteArray(R"([{"tag":"remote","type":"udp","server":"1.1.1.1","detour":"proxy"},)"
                                        R"({"tag":"local","type":"udp","server":"8.8.8.8"}])");
    QTest::newRow("blanks around") << QStringList{" 1.1.1.1 "} << ""
                                   << QByteArray(
                                          R"([{"tag":"remote","type":"udp","server":"1.1.1.1","detour":"proxy"},)"
                                          R"({"tag":"local","type":"udp","server":"8.8.8.8"}])");
    QTest::newRow("bare and bracketed ipv6")
        << QStringList{"2606:4700:4700::1111", "[2001:4860:4860::8888]"} << ""
        << QByteArray(R"([{"tag":"remote","type":"udp","server":"2606:4700:4700::1111","detour":"proxy"},)"
                      R"({"tag":"local","type":"udp","server":"2001:4860:4860::8888"}])");
    // A port is written when the entry has one, even the usual 53. The brackets serve to split the
    // port from an IPv6 address and don't reach the output.
    QTest::newRow("ports")
        << QStringList{"1.1.1.1:5353", "[::1]:53"} << ""
        << QByteArray(R"([{"tag":"remote","type":"udp","server":"1.1.1.1","server_port":5353,"detour":"proxy"},)"
                      R"({"tag":"local","type":"udp","server":"::1","server_port":53}])");
    QTest::newRow("bad third unused") << QStringList{"1.1.1.1", "8.8.4.4", "dns.google"} << ""
                                      << QByteArray(
                                             R"([{"tag":"remote","type":"udp","server":"1.1.1.1","detour":"proxy"},)"
                                             R"({"tag":"local","type":"udp","server":"8.8.4.4"}])");
    QTest::newRow("octet over 255") << QStringList{"256.1.1.1"} << "256.1.1.1" << QByteArray();
    QTest::newRow("port zero") << QStringList{"1.1.1.1:0"} << "1.1.1.1:0" << QByteArray();
    // The first entry is good, so this shows that the second is checked too and that the message
    // quotes the bad one.
    QTest::newRow("port too high") << QStringList{"1.1.1.1", "1.1.1.1:65536"} << "1.1.1.1:65536" << QByteArray();
    QTest::newRow("host name") << QStringList{"dns.google"} << "dns.google" << QByteArray();
    QTest::newRow("url") << QStringList{"https://1.1.1.1/dns-query"} << "https://1.1.1.1/dns-query" << QByteArray();
    QTest::newRow("local") << QStringList{"1.1.1.1", "local"} << "local" << QByteArray();
}

void TestSingBoxConfig::dnsServers()
{
    QFETCH(QStringList, servers);
    QFETCH(QString, bad);
    QFETCH(QByteArray, expected);
    SingBoxConfigBuilder builder = defaultBuilder();
    builder.dnsServers = servers;
    // The settings check answers what a connect would.
    const std::optional<QString> checked = SingBoxConfigBuilder::checkDnsServers(servers);
    if (!bad.isEmpty()) {
        const QString sentence = QStringLiteral("The DNS server \"%1\" is not an IP address. Enter DNS servers as IP "
                                                "addresses, such as 1.1.1.1, in Settings.")
                                     .arg(bad);
        QCOMPARE(failureText<InvalidConfigInput>(builder, trojanServer()), sentence);
        QCOMPARE(checked, std::optional<QString>(sentence));
        // Failing rows have an empty expected list, so the comparison of the built servers must
        // not run for them.
        return;
    }
    QCOMPARE(checked, std::nullopt);
    QCOMPARE(JsonText::compact(builder.build(trojanServer())["dns"]["servers"]), expected);
}

void TestSingBoxConfig::splitDnsServers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("servers");
    QTest::newRow("default") << "1.1.1.1, 8.8.8.8" << QStringList{"1.1.1.1", "8.8.8.8"};
    // Commas, blanks, tabs and line breaks all separate, and a run of them counts as one. Leading
    // and trailing ones make no empty entries, so a single server remains.
    QTest::newRow("separators around one") << " ,\n 9.9.9.9 \t,, \r\n" << QStringList{"9.9.9.9"};
    QTest::newRow("empty") << "" << QStringList{};
    // Splitting doesn't read the entries: ports and brackets stay in the text for the later check
    // and the build.
    QTest::newRow("ports and brackets kept")
        << "[2606:4700:4700::1111]:53 1.1.1.1:5353" << QStringList{"[2606:4700:4700::1111]:53", "1.1.1.1:5353"};
}

void TestSingBoxConfig::splitDnsServers()
{
    QFETCH(QString, text);
    QFETCH(QStringList, servers);
    QCOMPARE(SingBoxConfigBuilder::splitDnsServers(text), servers);
}

void TestSingBoxConfig::ignoredEntriesArePerBuild()
{
    SingBoxConfigBuilder builder = defaultBuilder();
    // The leading zero makes this rule unusable, though its numbers are small enough for an
    // address.
    builder.tunnelRules = RoutingRules::parse({QStringLiteral("010.1.2.3/32")});
    builder.build(trojanServer());
    QCOMPARE(builder.ignoredEntries(),
             QStringList{QStringLiteral("ignored routing rule \"010.1.2.3/32\": not a valid IP address or range")});
    builder.tunnelRules = {};
    // Builds again with the same builder. The list must start anew with each build, or the message
    // of the first would still be there.
    builder.build(trojanServer());
    QVERIFY(builder.ignoredEntries().isEmpty());
}

void TestSingBoxConfig::secretIsRequired()
{
    SingBoxConfigBuilder builder = defaultBuilder();
    // The other options stay usable, so the throw can come from the empty secret alone.
    builder.clashSecret.clear();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, builder.build(trojanServer()));
}

void TestSingBoxConfig::supports_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("network");
    QTest::addColumn<bool>("supported");
    QTest::newRow("vless ws") << "vless"
                              << "ws" << true;
    QTest::newRow("upper case") << "VMess"
                                << "GRPC" << true;
    QTest::newRow("trojan raw") << "trojan"
                                << "raw" << true;
    QTest::newRow("shadowsocks tcp") << "shadowsocks"
                                     << "tcp" << true;
    QTest::newRow("httpupgrade") << "vless"
                                 << "httpupgrade" << true;
    QTest::newRow("h2") << "vless"
                        << "h2" << false;
    QTest::newRow("quic") << "vmess"
                          << "quic" << false;
    QTest::newRow("socks") << "socks"
                           << "tcp" << false;
    // The short form is not taken for shadowsocks, so a record has to carry the full name.
    QTest::newRow("ss short name") << "ss"
                                   << "tcp" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void TestSingBoxConfig::supports()
{
    QFETCH(QString, protocol);
    QFETCH(QString, network);
    QFETCH(bool, supported);
    // Protocol and network are the fields set, and the outbound stays as a new record has it. So
    // supports has to answer from the record, before the outbound settings are read.
    ServerConfig::Fields fields;
    fields.protocol = protocol;
    fields.network = network;
    QCOMPARE(SingBoxConfigBuilder::supports(ServerConfig(std::move(fields))), supported);
}

// A namespace-scope object, so its constructor hands the suite's name and its run function to the
// registry during static initialization, with no call needed elsewhere in this code.
const korvtest::SuiteRegistration testSingboxConfigSuite{"test_singbox_config", korvtest::run<TestSingBoxConfig>};

#include "test_singbox_config.moc"
