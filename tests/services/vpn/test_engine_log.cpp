/*
 * Pins down how the engine log stores, trims, drops and counts lines. Lines go in through add()
 * and are read back through lines() or tail(), while added() and clears() let a reader work out
 * what changed since it last looked.
 */
#include <QTest>

#include "services/vpn/engine_log.h"
#include "suite_registry.h"
#include "test_main.h"

class TestEngineLog : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLastLines();
    void storedForm_data();
    void storedForm();
    void tail();
    void changeMarker();
};

void TestEngineLog::keepsTheLastLines()
{
    EngineLog log;
    // One line more than the default capacity of 500, so exactly the oldest is dropped.
    for (int i = 1; i <= 501; ++i) {
        log.add(QStringLiteral("line %1").arg(i));
    }
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 500);
    QCOMPARE(lines.first(), QString("line 2"));
    QCOMPARE(lines.last(), QString("line 501"));
}

void TestEngineLog::storedForm_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("blank") << "   \t " << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("trailing whitespace") << "  started \r\n" << QStringList{"  started"};
    QTest::newRow("replacement characters kept")
        << QString::fromUtf8("bad \xef\xbf\xbd byte") << QStringList{QString::fromUtf8("bad \xef\xbf\xbd byte")};
    QTest::newRow("at the cap") << QString(4000, 'a') << QStringList{QString(4000, 'a')};
    // The ellipsis counts towards the cap: 3999 characters plus U+2026 make 4000.
    QTest::newRow("past the cap") << QString(1000000, 'b') << QStringList{QString(3999, 'b') + QChar(0x2026)};
    // A cut never leaves half of a surrogate pair.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // Each emoji takes two UTF-16 units, so 3999 units would end on the first half of a pair. That
    // half goes too, leaving 3998 plus the ellipsis.
    QTest::newRow("pair at the cut") << QString(3998, 'c') + emoji + emoji
                                     << QStringList{QString(3998, 'c') + QChar(0x2026)};
}

void TestEngineLog::storedForm()
{
    QFETCH(QString, line);
    QFETCH(QStringList, stored);
    EngineLog log;
    log.add(line);
    QCOMPARE(log.lines(), stored);
}

void TestEngineLog::tail()
{
    EngineLog log;
    QCOMPARE(log.tail(8), QString());
    for (const char* line : {"a", "b", "c"}) {
        log.add(QString::fromLatin1(line));
    }
    QCOMPARE(log.tail(2), QString("b\nc"));
    QCOMPARE(log.tail(20), QString("a\nb\nc"));
    log.clear();
    QCOMPARE(log.size(), 0);
}

void TestEngineLog::changeMarker()
{
    // With room for three, "a" to "e" leave c, d and e. The blank line is not stored and so not
    // counted.
    EngineLog log(3);
    log.add(QStringLiteral("a"));
    log.add(QStringLiteral("   "));
    QCOMPARE(log.added(), 1);
    for (const char* line : {"b", "c", "d", "e"}) {
        log.add(QString::fromLatin1(line));
    }
    // Dropped lines stay counted: a reader that saw 1 line knows 4 are new and 2 left the top.
    QCOMPARE(log.added(), 5);
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.clears(), 0);
    log.clear();
    // Clearing does not rewind added(); clears() is what tells a reader that its earlier lines are
    // gone.
    QCOMPARE(log.added(), 5);
    QCOMPARE(log.clears(), 1);
    log.add(QStringLiteral("f"));
    QCOMPARE(log.added(), 6);
}

const korvtest::SuiteRegistration testEngineLogSuite{"test_engine_log", korvtest::run<TestEngineLog>};

#include "test_engine_log.moc"
