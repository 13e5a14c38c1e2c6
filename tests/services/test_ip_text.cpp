#include <QTest>

#include "services/ip_text.h"
#include "suite_registry.h"
#include "test_main.h"

class TestIpText : public QObject
{
    Q_OBJECT

private slots:
    void isPrefix_data();
    void isPrefix();
    void parseEndpoint_data();
    void parseEndpoint();
};

void TestIpText::isPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ipv4") << "10.0.0.0/8" << true;
    QTest::newRow("ipv4 host") << "255.255.255.255/32" << true;
    QTest::newRow("ipv4 zero prefix") << "0.0.0.0/0" << true;
    QTest::newRow("octet over 255") << "999.1.1.1/32" << false;
    QTest::newRow("octet 256") << "256.1.1.1/32" << false;
    QTest::newRow("octet leading zero") << "010.1.2.3/32" << false;
    QTest::newRow("octet double zero") << "1.00.2.3/32" << false;
    QTest::newRow("ipv4 prefix 33") << "10.0.0.0/33" << false;
    QTest::newRow("prefix leading zero") << "10.0.0.0/08" << false;
    QTest::newRow("prefix sign") << "10.0.0.0/+8" << false;
    QTest::newRow("prefix empty") << "10.0.0.0/" << false;
    QTest::newRow("no prefix") << "10.0.0.0" << false;
    QTest::newRow("three octets") << "10.0.0/8" << false;
    QTest::newRow("five octets") << "10.0.0.0.0/8" << false;
    QTest::newRow("empty octet") << "10..0.0/8" << false;
    QTest::newRow("ipv6") << "2001:db8::/32" << true;
    QTest::newRow("ipv6 upper case") << "2001:DB8::/32" << true;
    QTest::newRow("ipv6 loopback") << "::1/128" << true;
    QTest::newRow("ipv6 unspecified") << "::/0" << true;
    QTest::newRow("ipv6 full") << "1:2:3:4:5:6:7:8/128" << true;
    QTest::newRow("ipv6 trailing ellipsis") << "1:2:3:4:5:6:7::/128" << true;
    QTest::newRow("ipv6 leading zeros in group") << "0001:0db8::/32" << true;
    QTest::newRow("ipv6 embedded ipv4") << "::ffff:1.2.3.4/128" << true;
    QTest::newRow("ipv6 full embedded ipv4") << "1:2:3:4:5:6:1.2.3.4/128" << true;
    QTest::newRow("ipv6 embedded ipv4 misplaced") << "1:2:3:4:5:1.2.3.4/128" << false;
    QTest::newRow("ipv6 embedded bad ipv4") << "::ffff:1.2.3.400/128" << false;
    QTest::newRow("ipv6 prefix 129") << "::1/129" << false;
    QTest::newRow("ipv6 too short") << "cafe:babe/128" << false;
    QTest::newRow("ipv6 nine groups") << "1:2:3:4:5:6:7:8:9/128" << false;
    QTest::newRow("ipv6 ellipsis for nothing") << "1:2:3:4:5:6:7::8/128" << false;
    QTest::newRow("ipv6 two ellipses") << "1::2::3/128" << false;
    QTest::newRow("ipv6 five hex digits") << "12345::/16" << false;
    QTest::newRow("ipv6 triple colon") << ":::1/128" << false;
    QTest::newRow("ipv6 leading single colon") << ":1::/16" << false;
    QTest::newRow("ipv6 trailing single colon") << "1::2:/128" << false;
    QTest::newRow("ipv6 zone") << "fe80::1%eth0/64" << false;
    QTest::newRow("ipv6 colons only") << ":/8" << false;
    QTest::newRow("non-ascii digits") << QString::fromUtf8("١.٢.٣.٤/32") << false;
    QTest::newRow("empty") << "" << false;
}

void TestIpText::isPrefix()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(IpText::isPrefix(text), valid);
}

void TestIpText::parseEndpoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("ipv4") << "1.1.1.1" << true << "1.1.1.1" << -1;
    QTest::newRow("ipv4 with port") << "1.1.1.1:5353" << true << "1.1.1.1" << 5353;
    QTest::newRow("ipv4 highest port") << "1.1.1.1:65535" << true << "1.1.1.1" << 65535;
    QTest::newRow("bare ipv6") << "2606:4700:4700::1111" << true << "2606:4700:4700::1111" << -1;
    QTest::newRow("bracketed ipv6") << "[2606:4700:4700::1111]" << true << "2606:4700:4700::1111" << -1;
    QTest::newRow("bracketed ipv6 with port") << "[2606:4700:4700::1111]:53" << true << "2606:4700:4700::1111" << 53;
    QTest::newRow("octet over 255") << "256.1.1.1" << false << "" << -1;
    QTest::newRow("port zero") << "1.1.1.1:0" << false << "" << -1;
    QTest::newRow("port too high") << "1.1.1.1:65536" << false << "" << -1;
    QTest::newRow("port empty") << "1.1.1.1:" << false << "" << -1;
    QTest::newRow("port not a number") << "1.1.1.1:dns" << false << "" << -1;
    QTest::newRow("host name") << "dns.google" << false << "" << -1;
    QTest::newRow("host name with port") << "dns.google:53" << false << "" << -1;
    QTest::newRow("url") << "https://1.1.1.1/dns-query" << false << "" << -1;
    QTest::newRow("ipv4 in brackets") << "[1.1.1.1]:53" << false << "" << -1;
    QTest::newRow("unclosed bracket") << "[::1" << false << "" << -1;
    QTest::newRow("garbage after bracket") << "[::1]53" << false << "" << -1;
    QTest::newRow("empty") << "" << false << "" << -1;
}

void TestIpText::parseEndpoint()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(int, port);
    const auto endpoint = IpText::parseEndpoint(text);
    QCOMPARE(endpoint.has_value(), valid);
    if (endpoint) {
        QCOMPARE(endpoint->address, address);
        QCOMPARE(endpoint->port.value_or(-1), port);
    }
}

const korvtest::SuiteRegistration testIpTextSuite{"test_ip_text", korvtest::run<TestIpText>};

#include "test_ip_text.moc"
