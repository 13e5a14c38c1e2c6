/*
 * Compares lowerCased with QString::toLower row by row, so the expected value is computed and the
 * table holds inputs only. A second test looks at buffer sharing, which a comparison of contents
 * cannot see.
 */
#include <QTest>

#include "base/lower_case.h"
#include "suite_registry.h"
#include "test_main.h"

class TestLowerCase : public QObject
{
    Q_OBJECT

private slots:
    void foldsAsToLower_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("lower ascii") << QStringLiteral("frankfurt node 12");
        QTest::newRow("capitals") << QStringLiteral("DE Frankfurt-01 [VLESS]");
        // '@' and '[' border A-Z, '`' and '{' border a-z. A range check off by one would alter a
        // neighbour; the result must be "@az[`az{".
        QTest::newRow("edges of the capitals") << QStringLiteral("@AZ[`az{");
        QTest::newRow("accented capitals") << QStringLiteral("ÅLAND Zürich");
        QTest::newRow("dotted capital I") << QStringLiteral("İstanbul");
        QTest::newRow("capital sharp s") << QStringLiteral("GROẞ");
        QTest::newRow("greek") << QStringLiteral("ΑΘΗΝΑ");
        // One letter in two UTF-16 units, so folding unit by unit would miss it.
        QTest::newRow("surrogate pair") << QStringLiteral("𐐀 Deseret");
    }

    void foldsAsToLower()
    {
        QFETCH(QString, text);
        QCOMPARE(lowerCased(text), text.toLower());
    }

    // Lower-case ASCII comes back as the same string, with no copy made.
    void lowerAsciiIsShared()
    {
        const QString text = QStringLiteral("amsterdam").repeated(3);
        QVERIFY(lowerCased(text).isSharedWith(text));
        QVERIFY(!lowerCased(QStringLiteral("Amsterdam")).isSharedWith(text));
    }
};

const korvtest::SuiteRegistration testLowerCaseSuite{"test_lower_case", korvtest::run<TestLowerCase>};

#include "test_lower_case.moc"
