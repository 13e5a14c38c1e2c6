#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include "services/share_link.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

QString base64(const QByteArray& text)
{
    return QString::fromLatin1(text.toBase64());
}

ServerConfig one(const QString& link)
{
    auto server = ShareLink::parse(link, QStringLiteral("s"));
    if (!server) {
        throw std::runtime_error("no server");
    }
    return *server;
}

QString at(const ServerConfig& server, const char* pointer)
{
    const Json::json_pointer path(pointer);
    const Json& outbound = server.outbound();
    if (!outbound.contains(path)) {
        return QStringLiteral("<missing>");
    }
    const Json& value = outbound.at(path);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : JsonText::compactString(value);
}

QList<QByteArray> corpus()
{
    QList<QByteArray> inputs;
    const QDir dir(QStringLiteral(KORV_SHARE_LINK_CORPUS));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            inputs.append(file.readAll());
        }
    }
    return inputs;
}

QByteArray mutate(QByteArray input, QRandomGenerator& random)
{
    static const QList<QByteArray> inserts = {"%", "[", "]", ":", "@", "#", "://", "%zz", "%F0%9F", "\n"};
    const int steps = 1 + int(random.bounded(4));
    for (int i = 0; i < steps; ++i) {
        const qsizetype where = input.isEmpty() ? 0 : qsizetype(random.bounded(int(input.size())));
        switch (random.bounded(6)) {
        case 0:
            if (!input.isEmpty()) {
                input[where] = char(input[where] ^ char(1 << random.bounded(8)));
            }
            break;
        case 1:
            input.insert(where, inserts[random.bounded(int(inserts.size()))]);
            break;
        case 2:
            input.truncate(where);
            break;
        case 3:
            input.remove(where, qsizetype(random.bounded(16)));
            break;
        case 4:
            input.append(input.mid(where, 64));
            break;
        default:
            input = input.toBase64();
            break;
        }
    }
    return input;
}

} // namespace

class TestShareLink : public QObject
{
    Q_OBJECT

private slots:
    void fullOutbound();
    void fields_data();
    void fields();
    void errors_data();
    void errors();
    void parseMany();
    void cutsLongLines();
    void survivesMutations();
};

void TestShareLink::fullOutbound()
{
    const ServerConfig s = one(QStringLiteral("vless://id%2B1@Host.example:443?type=ws&security=tls&host=cdn.example"
                                              "&path=%2Fws&fp=chrome&alpn=h2,http/1.1&flow=xtls-rprx-vision"
                                              "&type=grpc#My%20Server"));
    QCOMPARE(s.uid(), QStringLiteral("s#vless:host.example:443"));
    QCOMPARE(s.name(), QStringLiteral("My Server"));
    QCOMPARE(s.tag(), s.name());
    QCOMPARE(s.network(), QStringLiteral("ws"));
    QCOMPARE(s.transport(), QStringLiteral("ws"));
    QCOMPARE(s.security(), QStringLiteral("tls"));
    QCOMPARE(s.sourceId(), QStringLiteral("s"));
    QCOMPARE(JsonText::compact(s.outbound()),
             QByteArray(R"({"protocol":"vless","settings":{"vnext":[{"address":"host.example","port":443,)"
                        R"("users":[{"id":"id+1","encryption":"none","level":0,"flow":"xtls-rprx-vision"}]}]},)"
                        R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ws",)"
                        R"("headers":{"Host":"cdn.example"}},"tlsSettings":{"serverName":"cdn.example",)"
                        R"("allowInsecure":false,"fingerprint":"chrome","alpn":["h2","http/1.1"]}}})"));
    QCOMPARE(one(QStringLiteral("vless://u@h:1#Tokyo 🇯🇵 #2")).name(), QStringLiteral("Tokyo 🇯🇵 #2"));
    QCOMPARE(one(QStringLiteral("vless://u@h:1# 100% ")).name(), QStringLiteral("100%"));
    const ServerConfig ss = one(QStringLiteral("ss://") + base64("aes-256-gcm:pw") + QStringLiteral("@h:8388#x"));
    QCOMPARE(JsonText::compact(ss.outbound()),
             QByteArray(R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"h","port":8388,)"
                        R"("method":"aes-256-gcm","password":"pw","level":0}]},"streamSettings":{"network":"tcp"}})"));
}

void TestShareLink::fields_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, const QString& link, const char* pointer, const QString& expected) {
        QTest::newRow(name) << link << QString::fromLatin1(pointer) << expected;
    };
    const QString grpc = QStringLiteral("vless://u@h:1?type=grpc");
    row("grpc default path loses its slash", grpc, "/streamSettings/grpcSettings/serviceName", QString());
    row("grpc path", grpc + QStringLiteral("&path=/svc"), "/streamSettings/grpcSettings/serviceName",
        QStringLiteral("svc"));
    row("grpc path without slash", grpc + QStringLiteral("&path=svc"), "/streamSettings/grpcSettings/serviceName",
        QStringLiteral("svc"));
    row("grpc empty path", grpc + QStringLiteral("&path="), "/streamSettings/grpcSettings/serviceName",
        QStringLiteral("xray"));
    row("grpc service name", grpc + QStringLiteral("&serviceName=a&path=/b"),
        "/streamSettings/grpcSettings/serviceName", QStringLiteral("a"));
    row("h2 is http", QStringLiteral("vless://u@h:1?type=h2"), "/streamSettings/network", QStringLiteral("http"));
    row("reality defaults", QStringLiteral("vless://u@h:1?security=reality&pbk=K"), "/streamSettings/realitySettings",
        QStringLiteral(R"({"serverName":"h","publicKey":"K","shortId":"","spiderX":"","fingerprint":"chrome"})"));
    row("insecure tls", QStringLiteral("vless://u@h:1?security=tls&allowInsecure=1&sni=n"),
        "/streamSettings/tlsSettings", QStringLiteral(R"({"serverName":"n","allowInsecure":true})"));
    row("httpupgrade", QStringLiteral("vless://u@h:1?type=httpupgrade&path=&host=x"),
        "/streamSettings/httpupgradeSettings", QStringLiteral(R"({"path":"/","host":"x"})"));
    row("no flow", QStringLiteral("vless://u@h:1?flow="), "/settings/vnext/0/users/0",
        QStringLiteral(R"({"id":"u","encryption":"none","level":0})"));
    row("first of repeated", QStringLiteral("vless://u@h:1?security=tls&security=reality"), "/streamSettings/security",
        QStringLiteral("tls"));
    row("ipv6 unbracketed", QStringLiteral("vless://u@[2001:db8::1]:443"), "/settings/vnext/0/address",
        QStringLiteral("2001:db8::1"));
    row("trojan default tls", QStringLiteral("trojan://p%40w@t.example:443"), "/streamSettings/tlsSettings",
        QStringLiteral(R"({"serverName":"t.example","allowInsecure":false})"));
    row("trojan password", QStringLiteral("trojan://p%40w@t.example:443?peer=p"), "/settings/servers/0",
        QStringLiteral(R"({"address":"t.example","port":443,"password":"p@w","level":0})"));
    row("trojan peer", QStringLiteral("trojan://p@t:443?peer=p"), "/streamSettings/tlsSettings/serverName",
        QStringLiteral("p"));
    const QString vmessGrpc =
        QStringLiteral("vmess://") + base64(R"({"add":"v","port":443,"net":"grpc","path":"/svc","aid":"x"})");
    row("vmess grpc keeps slash", vmessGrpc, "/streamSettings/grpcSettings/serviceName", QStringLiteral("/svc"));
    row("vmess user", vmessGrpc, "/settings/vnext/0/users/0",
        QStringLiteral(R"({"id":"","alterId":0,"security":"auto","level":0})"));
    row("vmess grpc no path", QStringLiteral("vmess://") + base64(R"({"add":"v","port":"1","net":"grpc"})"),
        "/streamSettings/grpcSettings/serviceName", QString());
    row("vmess tls from host",
        QStringLiteral("vmess://")
            + base64(R"({"add":"[2001:db8::5]","port":"8443","tls":"tls","host":"c","net":"ws","fp":"f"})"),
        "/streamSettings",
        QStringLiteral(R"({"network":"ws","security":"tls","wsSettings":{"path":"/","headers":{"Host":"c"}},)"
                       R"("tlsSettings":{"serverName":"c","allowInsecure":false,"fingerprint":"f"}})"));
    row("ss plain credentials", QStringLiteral("ss://aes-128-gcm:p%3Aw@h:8388/?plugin=x"), "/settings/servers/0",
        QStringLiteral(R"({"address":"h","port":8388,"method":"aes-128-gcm","password":"p:w","level":0})"));
    row("ss whole base64", QStringLiteral("ss://") + base64("m:p@ss@[2001:db8::9]:1") + QStringLiteral("#n"),
        "/settings/servers/0",
        QStringLiteral(R"({"address":"2001:db8::9","port":1,"method":"m","password":"p@ss","level":0})"));
    row("ss url-safe base64",
        QStringLiteral("ss://") + base64("m:?>?>").replace(u'/', u'_').remove(u'=') + QStringLiteral("@h:2"),
        "/settings/servers/0/password", QStringLiteral("?>?>"));
}

void TestShareLink::fields()
{
    QFETCH(QString, link);
    QFETCH(QString, pointer);
    QFETCH(QString, expected);
    const ServerConfig server = one(link);
    QCOMPARE(at(server, qPrintable(pointer)), expected);
}

void TestShareLink::errors_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");
    const auto row = [](const char* name, const QString& line, const char* error) {
        QTest::newRow(name) << line << QString::fromUtf8(error);
    };
    row("unsupported", QStringLiteral("tuic://x@h:1"), "Format error: TUIC links are not supported yet");
    row("hysteria2", QStringLiteral("Hysteria2://x@h:1"), "Format error: HYSTERIA2 links are not supported yet");
    row("no scheme syntax", QStringLiteral("ht tp://x@h:1"), "not a valid link");
    row("scheme too long", QString(33, u'a') + QStringLiteral("://h"), "not a valid link");
    row("no port", QStringLiteral("vless://u@h"), "Format error: missing host or port");
    row("port zero", QStringLiteral("vless://u@h:0"), "Format error: missing host or port");
    row("no host", QStringLiteral("trojan://p@:443"), "Format error: missing host or port");
    row("letters in port", QStringLiteral("vless://u@h:44a"), "not a valid link (bad port)");
    row("port too big", QStringLiteral("trojan://p@h:65536"), "not a valid link (bad port)");
    row("negative port", QStringLiteral("vless://u@h:-1"), "not a valid link (bad port)");
    row("space in host", QStringLiteral("vless://u@my host:1"), "not a valid link");
    row("open bracket", QStringLiteral("vless://u@[2001:db8::1:443"), "Format error: missing host or port");
    row("bracketed name", QStringLiteral("vless://u@[example.com]:443"), "Format error: missing host or port");
    row("bad query escape", QStringLiteral("vless://u@h:1?path=%zz"), "malformed percent escape");
    row("bad user escape", QStringLiteral("trojan://p%4@h:1"), "malformed percent escape");
    row("escape of no UTF-8", QStringLiteral("vless://%ff@h:1"), "malformed percent escape");
    row("vmess bad base64", QStringLiteral("vmess://abc$def"), "Format error: not a valid vmess payload");
    row("vmess array", QStringLiteral("vmess://") + base64("[1,2]"), "Format error: not a valid vmess payload");
    row("vmess number", QStringLiteral("vmess://") + base64("42"), "Format error: not a valid vmess payload");
    row("vmess not UTF-8", QStringLiteral("vmess://") + base64("{\"add\":\"\xff\"}"),
        "Format error: not a valid vmess payload");
    row("vmess deep value",
        QStringLiteral("vmess://") + base64("{\"add\":" + QByteArray(20000, '[') + QByteArray(20000, ']') + "}"),
        "Format error: not a valid vmess payload");
    row("vmess deep document", QStringLiteral("vmess://") + base64(QByteArray(20000, '[') + QByteArray(20000, ']')),
        "Format error: not a valid vmess payload");
    row("vmess port out of range", QStringLiteral("vmess://") + base64(R"({"add":"h","port":70000})"),
        "Format error: missing host or port");
    row("vmess negative port", QStringLiteral("vmess://") + base64(R"({"add":"h","port":"-1"})"),
        "Format error: missing host or port");
    row("ss no cipher", QStringLiteral("ss://justtext@h:1"), "Format error: missing cipher in ss link");
    row("ss bad payload", QStringLiteral("ss://!!!"), "Format error: not a valid ss payload");
    row("ss payload without at", QStringLiteral("ss://") + base64("m:p"), "Format error: malformed ss link");
    row("ss payload colon only after at", QStringLiteral("ss://") + base64("method@host:443"),
        "Format error: missing cipher in ss link");
    row("ss bad name escape", QStringLiteral("ss://m:p@h:1#100%"), "malformed percent escape");
    row("ss port out of range", QStringLiteral("ss://m:p@h:70000"), "Format error: missing host or port");
    row("ss bracket without v6", QStringLiteral("ss://m:p@[h]:1"), "Format error: missing host or port");
    row("too long", QStringLiteral("vless://u@h:1#") + QString(ShareLink::maxLinkLength, u'x'), "link too long");
}

void TestShareLink::errors()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const ParsedLinks parsed = ShareLink::parseMany(line, QStringLiteral("s"));
    QVERIFY(parsed.servers.isEmpty());
    QCOMPARE(parsed.errors.size(), 1);
    const QString text = parsed.errors.first();
    QVERIFY2(text.endsWith(QStringLiteral(" — ") + error), qPrintable(text.right(120)));
    QVERIFY(text.size() < 200);
}

void TestShareLink::parseMany()
{
    const QString links = QStringLiteral("vless://u@a.example:1#A\r\n# comment\n// comment\n\n"
                                         "plain words\rtrojan://p@b.example:2\n\uFEFF ss://m:p@c.example:3 \n"
                                         "vless://u@a.example:1#A again");
    const ParsedLinks direct = ShareLink::parseMany(links, QStringLiteral("m"));
    QVERIFY2(direct.errors.isEmpty(), qPrintable(direct.errors.join(u'\n')));
    QCOMPARE(direct.servers.size(), 4);
    QCOMPARE(direct.servers[0].uid(), QStringLiteral("m#vless:a.example:1"));
    QCOMPARE(direct.servers[3].uid(), direct.servers[0].uid());
    QCOMPARE(direct.servers[2].name(), QStringLiteral("c.example"));
    QCOMPARE(direct.servers[2].link(), QStringLiteral("ss://m:p@c.example:3"));

    // One base64 block, wrapped, is the list it decodes to.
    QString wrapped = base64(links.toUtf8());
    for (qsizetype i = 60; i < wrapped.size(); i += 61) {
        wrapped.insert(i, u'\n');
    }
    QCOMPARE(ShareLink::parseMany(wrapped, QStringLiteral("m")).servers.size(), 4);
    // A block that decodes to no link is lines as they are.
    const ParsedLinks words = ShareLink::parseMany(base64("no links here"), QStringLiteral("m"));
    QVERIFY(words.isEmpty());
    QVERIFY(words.errors.isEmpty());
}

void TestShareLink::cutsLongLines()
{
    const QString prefix = QStringLiteral("tuic://");
    const QString line42 = prefix + QString(35, u'x');
    const QString line43 = line42 + u'y';
    const QString message = QStringLiteral(" — Format error: TUIC links are not supported yet");
    QCOMPARE(ShareLink::parseMany(line42).errors, QStringList{line42 + message});
    QCOMPARE(ShareLink::parseMany(line43).errors, QStringList{line42 + QStringLiteral("…") + message});
    // A flag straddling the cut is dropped whole rather than halved.
    const QString straddle = prefix + QString(34, u'x') + QStringLiteral("🇯🇵");
    QCOMPARE(ShareLink::parseMany(straddle).errors,
             QStringList{prefix + QString(34, u'x') + QStringLiteral("…") + message});
}

void TestShareLink::survivesMutations()
{
    const QList<QByteArray> seeds = corpus();
    QVERIFY(seeds.size() >= 5);
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("KORV_MUTATION_SEED").toUInt(&ok);
    QRandomGenerator random(ok ? seed : 20261215);
    qInfo("mutation seed %u (set KORV_MUTATION_SEED to repeat another)", ok ? seed : 20261215u);
    int servers = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray input = mutate(seeds[random.bounded(int(seeds.size()))], random);
        const ParsedLinks parsed = ShareLink::parseMany(QString::fromUtf8(input), QStringLiteral("m"));
        for (const QString& error : parsed.errors) {
            QVERIFY2(!error.contains(u'\n') && error.size() < 200, qPrintable(error));
        }
        for (const ServerConfig& server : parsed.servers) {
            QVERIFY2(!server.address().isEmpty() && server.port() >= 1 && server.port() <= 65535, input.constData());
            QCOMPARE(QString::fromStdString(server.outbound()["protocol"].get<std::string>()), server.protocol());
        }
        servers += int(parsed.servers.size());
    }
    QVERIFY(servers > 1000);
}

const korvtest::SuiteRegistration testShareLinkSuite{"test_share_link", korvtest::run<TestShareLink>};

#include "test_share_link.moc"
