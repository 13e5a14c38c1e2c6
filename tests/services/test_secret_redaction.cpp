#include <QTest>

#include "services/secret_redaction.h"
#include "suite_registry.h"
#include "test_main.h"

class TestSecretRedaction : public QObject
{
    Q_OBJECT
private slots:
    void redacts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("expected");
        const QStringList known{QStringLiteral("hunter2pass"), QStringLiteral("tok-ABCD"), QStringLiteral("abc")};
        QTest::newRow("plain text stays") << "core started in 12 ms" << known << "core started in 12 ms";
        QTest::newRow("known value") << "auth with hunter2pass failed" << known << "auth with ‹redacted› failed";
        QTest::newRow("short values are no secrets") << "abc abc" << known << "abc abc";
        QTest::newRow("a value's start only") << "tok-ABCX hunter2pas" << known << "tok-ABCX hunter2pas";
        QTest::newRow("value twice") << "tok-ABCDtok-ABCD" << known << "‹redacted›‹redacted›";
        QTest::newRow("longest value wins")
            << "hunter2password" << QStringList{"hunter2", "hunter2password"} << "‹redacted›";
        QTest::newRow("uuid") << "user 0f8e2c1a-1b2c-4d5e-8f90-aabbccddeeff rejected" << QStringList{}
                              << "user ‹redacted› rejected";
        QTest::newRow("upper-case uuid") << "id=0F8E2C1A-1B2C-4D5E-8F90-AABBCCDDEEFF" << QStringList{}
                                         << "id=‹redacted›";
        QTest::newRow("vless link") << "bad link vless://0f8e2c1a@h.example:443?security=tls#Tokyo end" << QStringList{}
                                    << "bad link ‹redacted› end";
        QTest::newRow("ss link") << "ss://YWVzOnBhc3M@1.2.3.4:8388" << QStringList{} << "‹redacted›";
        QTest::newRow("bearer") << "Authorization: Bearer eyJhbGciOi.abc-def_ghi=" << QStringList{}
                                << "Authorization: ‹redacted›";
        QTest::newRow("url keeps scheme and host")
            << "GET https://panel.example.com:8443/api/sub/S3CR3T?token=x done" << QStringList{}
            << "GET https://panel.example.com:8443/‹redacted› done";
        QTest::newRow("url with a user") << "proxy http://bob:pw@10.0.0.1:8080 up" << QStringList{}
                                         << "proxy http://10.0.0.1:8080/‹redacted› up";
        QTest::newRow("bare origin stays")
            << "probe https://example.com/ ok" << QStringList{} << "probe https://example.com/ ok";
        QTest::newRow("known url") << "fetch https://sub.example/s/abcdef123"
                                   << QStringList{"https://sub.example/s/abcdef123"} << "fetch ‹redacted›";
        QTest::newRow("empty") << "" << known << "";
    }
    void redacts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QString, expected);
        QCOMPARE(redactSecrets(text, KnownSecrets(known)), expected);
    }

    // Thousands of values cost one pass: every one of them is still found.
    void manyKnownValues()
    {
        QStringList values;
        for (int i = 0; i < 10000; ++i) {
            values << QStringLiteral("pw%1secret").arg(i);
        }
        const KnownSecrets known(values);
        QCOMPARE(redactSecrets(QStringLiteral("a pw9999secret b pw0secret"), known),
                 QStringLiteral("a ‹redacted› b ‹redacted›"));
        QCOMPARE(redactSecrets(QStringLiteral("pw10000secret"), known), QStringLiteral("pw10000secret"));
    }
};

const korvtest::SuiteRegistration testSecretRedactionSuite{"test_secret_redaction", korvtest::run<TestSecretRedaction>};

#include "test_secret_redaction.moc"
