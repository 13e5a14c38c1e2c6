#include <QTest>

#include "reveal_gate.h"
#include "suite_registry.h"
#include "test_main.h"

// The window shows once, only after both its options and the root's first frame; a start handed over early
// makes that reveal show the window, one handed over later brings it forward.
class TestRevealGate : public QObject
{
    Q_OBJECT
private slots:
    void order_data();
    void order();
};

void TestRevealGate::order_data()
{
    QTest::addColumn<QString>("events"); // r = window ready, f = first frame, a = a later start
    QTest::addColumn<QString>("expected"); // R = revealed (R+ activated), A = brought forward
    QTest::newRow("ready, then frame") << "rf"
                                       << "R";
    QTest::newRow("frame, then ready") << "fr"
                                       << "R";
    QTest::newRow("ready only") << "r"
                                << "";
    QTest::newRow("frame only") << "f"
                                << "";
    QTest::newRow("a start before anything") << "arf"
                                             << "R+";
    QTest::newRow("a start between") << "raf"
                                     << "R+";
    QTest::newRow("a start after the reveal") << "rfa"
                                              << "RA";
    QTest::newRow("repeated events reveal once") << "rffrr"
                                                 << "R";
    QTest::newRow("two starts after") << "rfaa"
                                      << "RAA";
}

void TestRevealGate::order()
{
    QFETCH(QString, events);
    QFETCH(QString, expected);
    QString seen;
    RevealGate gate([&seen](bool activated) { seen += activated ? QStringLiteral("R+") : QStringLiteral("R"); },
                    [&seen] { seen += QLatin1Char('A'); });
    for (const QChar event : events) {
        if (event == QLatin1Char('r')) {
            gate.windowReady();
        } else if (event == QLatin1Char('f')) {
            gate.firstFrame();
        } else {
            gate.activation();
        }
    }
    QCOMPARE(seen, expected);
}

const korvtest::SuiteRegistration testRevealGateSuite{"test_reveal_gate", korvtest::run<TestRevealGate>};

#include "test_reveal_gate.moc"
