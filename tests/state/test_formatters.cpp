/*
 * Table-driven checks of the functions that turn byte counts, speeds, durations and probe delays
 * into display text. Qt Test runs each slot once per row of its matching _data slot, and QFETCH
 * looks the values up by column name. The rows sit mostly at the edges where a unit, a rounding or
 * a limit changes. The object at the end pairs the suite name with the function that runs the
 * class.
 */
#include <chrono>

#include <QTest>

#include "state/formatters.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

class TestFormatters : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void speed_data();
    void speed();
    void duration_data();
    void duration();
    void slowHint_data();
    void slowHint();
};

void TestFormatters::bytes_data()
{
    // Row values must have exactly the column's type or Qt Test aborts, hence the qint64 casts on
    // plain literals.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
    QTest::newRow("kilobyte") << qint64(1024) << "1.0 KB";
    // 1997 / 1024 is 1.9502, the smallest count that rounds up to 2.0; 1996 would give 1.9.
    QTest::newRow("rounded") << qint64(1024 + 973) << "2.0 KB";
    QTest::newRow("one byte") << qint64(1) << "1 B";
    QTest::newRow("megabyte") << (qint64(1) << 20) << "1.0 MB";
    // The unit is chosen before rounding: one byte short of a gigabyte stays in MB although it
    // rounds to 1024.0.
    QTest::newRow("below a gigabyte") << (qint64(1) << 30) - 1 << "1024.0 MB";
    QTest::newRow("gigabyte") << (qint64(1) << 30) << "1.00 GB";
    // GB is the largest unit, so 5 × 1024 GB is not shortened further.
    QTest::newRow("terabytes") << (qint64(5) << 40) << "5120.00 GB";
}

void TestFormatters::bytes()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(formatBytes(count), text);
}

void TestFormatters::speed_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    QTest::newRow("idle") << qint64(0) << "0"
                          << "bps";
    // Speeds are shown in bits: 124 × 8 = 992, still under the step of 1000. Byte counts step by
    // 1024 instead.
    QTest::newRow("below a kilobit") << qint64(124) << "992"
                                     << "bps";
    QTest::newRow("kilobit") << qint64(125) << "1.0"
                             << "Kbps";
    QTest::newRow("megabit") << qint64(125'000) << "1.0"
                             << "Mbps";
    QTest::newRow("gigabit") << qint64(125'000'000) << "1.00"
                             << "Gbps";
    // 3,456,789 × 8 = 27,654,312 bits, which is 27.65 Mbps and rounds to 27.7.
    QTest::newRow("rounded") << qint64(3'456'789) << "27.7"
                             << "Mbps";
    // bytes × 8 would overflow 64 bits.
    QTest::newRow("huge") << (qint64(1) << 62) << "36893488147.42"
                          << "Gbps";
}

void TestFormatters::speed()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    const SpeedText text = formatSpeed(bytesPerSecond);
    QCOMPARE(text.number, number);
    QCOMPARE(text.unit, unit);
}

void TestFormatters::duration_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    // Part seconds are cut off, not rounded.
    QTest::newRow("part of a second") << qint64(999) << "00:00:00";
    // 11,109,000 ms. The cast is needed because count() may return a different 64-bit type than
    // the column's qint64.
    QTest::newRow("mixed") << qint64(std::chrono::milliseconds(3h + 5min + 9s).count()) << "03:05:09";
    // Hours keep growing past 24 and may take three digits.
    QTest::newRow("past a day") << qint64(std::chrono::milliseconds(100h).count()) << "100:00:00";
    QTest::newRow("minutes wrap") << qint64(std::chrono::milliseconds(59min + 59s).count()) << "00:59:59";
}

void TestFormatters::duration()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(std::chrono::milliseconds(milliseconds)), text);
}

void TestFormatters::slowHint_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("hint");
    QTest::newRow("failed probe") << -1 << "";
    QTest::newRow("fast") << 12 << "";
    QTest::newRow("at the limit") << 400 << "";
    // The limit itself is still fine: 400 gives no hint, 401 does, and the text quotes the
    // measured delay.
    QTest::newRow("past the limit") << 401
                                    << "This server is responding slowly (401 ms). A closer location may work better.";
}

void TestFormatters::slowHint()
{
    QFETCH(int, delay);
    QFETCH(QString, hint);
    // No hint compares as an empty string, which is what the empty rows expect.
    QCOMPARE(slowHintFor(delay).value_or(QString()), hint);
}

const korvtest::SuiteRegistration testFormattersSuite{"test_formatters", korvtest::run<TestFormatters>};

#include "test_formatters.moc"
