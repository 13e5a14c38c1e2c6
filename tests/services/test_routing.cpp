#include <QTest>

#include "services/routing.h"
#include "suite_registry.h"
#include "test_main.h"

class TestRouting : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseKeepsOrderAndDuplicates();
    void splitInput_data();
    void splitInput();
};

void TestRouting::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("ranges");
    const QStringList none;
    QTest::newRow("domain with path and blanks") << "  Media.LAN/path \t" << QStringList{"media.lan"} << none;
    QTest::newRow("scheme removed once") << "HTTPS://Sub.Media.LAN/x/y" << QStringList{"sub.media.lan"} << none;
    QTest::newRow("http scheme") << "http://http://a.b" << QStringList{"http:"} << none;
    QTest::newRow("other scheme kept") << "ftp://a.b" << QStringList{"ftp:"} << none;
    QTest::newRow("ipv4 range") << "10.0.0.0/8" << none << QStringList{"10.0.0.0/8"};
    QTest::newRow("ipv4 address") << "10.1.2.3" << none << QStringList{"10.1.2.3/32"};
    QTest::newRow("ipv6 range") << "2001:DB8::/32" << none << QStringList{"2001:db8::/32"};
    QTest::newRow("ipv6 address") << "::1" << none << QStringList{"::1/128"};
    QTest::newRow("hex letters only") << "cafe" << QStringList{"cafe"} << none;
    QTest::newRow("port kept") << "media.lan:8443" << QStringList{"media.lan:8443"} << none;
    QTest::newRow("three octets") << "1.2.3" << QStringList{"1.2.3"} << none;
    QTest::newRow("three-digit ipv4 prefix") << "1.2.3.4/123" << QStringList{"1.2.3.4"} << none;
    // Only the shape is checked here; the configuration builder drops what the core would refuse.
    QTest::newRow("octet out of range") << "999.1.1.1" << none << QStringList{"999.1.1.1/32"};
    QTest::newRow("prefix out of range") << "10.0.0.0/33" << none << QStringList{"10.0.0.0/33"};
    QTest::newRow("scheme only") << "http://" << QStringList{""} << none;
    QTest::newRow("path only") << "/path" << QStringList{""} << none;
    QTest::newRow("arabic-indic digits are no address")
        << QString::fromUtf8("١.٢.٣.٤") << QStringList{QString::fromUtf8("١.٢.٣.٤")} << none;
    QTest::newRow("no-break spaces trimmed") << QString::fromUtf8("\u00a0a.b\u2003") << QStringList{"a.b"} << none;
    QTest::newRow("non-ascii lower-cased")
        << QString::fromUtf8("ÜBER.de") << QStringList{QString::fromUtf8("über.de")} << none;
    QTest::newRow("blank") << " \t " << none << none;
    QTest::newRow("empty") << "" << none << none;
}

void TestRouting::parse()
{
    QFETCH(QString, line);
    QFETCH(QStringList, domains);
    QFETCH(QStringList, ranges);
    const RoutingRules rules = RoutingRules::parse({line});
    QCOMPARE(rules.domainSuffixes, domains);
    QCOMPARE(rules.ipCidrs, ranges);
}

void TestRouting::parseKeepsOrderAndDuplicates()
{
    const RoutingRules rules = RoutingRules::parse({"b.lan", "10.0.0.1", "", "a.lan", "b.lan", "::1", "10.0.0.1"});
    QCOMPARE(rules.domainSuffixes, (QStringList{"b.lan", "a.lan", "b.lan"}));
    QCOMPARE(rules.ipCidrs, (QStringList{"10.0.0.1/32", "::1/128", "10.0.0.1/32"}));
    QCOMPARE(RoutingRules::parse({" ", "\n", ""}), RoutingRules{});
}

void TestRouting::splitInput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("mixed separators") << "alpha.lan, beta.lan\n\n ,gamma.lan"
                                      << QStringList{"alpha.lan", "beta.lan", "gamma.lan"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only separators") << " ,, \t, " << QStringList{};
    QTest::newRow("no-break space separates")
        << QString::fromUtf8("a.lan\u00a0b.lan\u2028c.lan") << QStringList{"a.lan", "b.lan", "c.lan"};
    QTest::newRow("crlf") << "a.lan\r\nb.lan\r\n" << QStringList{"a.lan", "b.lan"};
}

void TestRouting::splitInput()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QCOMPARE(RoutingRules::splitInput(text), entries);
}

const korvtest::SuiteRegistration testRoutingSuite{"test_routing", korvtest::run<TestRouting>};

#include "test_routing.moc"
