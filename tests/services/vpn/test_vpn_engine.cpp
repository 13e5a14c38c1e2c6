/*
 * Pins down the values that the VPN engine's types show to other code: the numbers of VpnState,
 * the names of SplitMode in both directions, and VpnStats carried inside a QVariant. The tests
 * share no state and start no engine.
 */
#include <QTest>
#include <QVariant>

#include "services/vpn/vpn_engine.h"
#include "suite_registry.h"
#include "test_main.h"

class TestVpnEngine : public QObject
{
    Q_OBJECT

private slots:
    void stateIndices();
    void splitModeNames_data();
    void splitModeNames();
    void splitModeRejectsOtherNames_data();
    void splitModeRejectsOtherNames();
    void zeroStatsTravelAsVariant();
};

void TestVpnEngine::stateIndices()
{
    // Written as plain numbers so that reordering the enum or inserting a state fails here.
    QCOMPARE(int(VpnState::disconnected), 0);
    QCOMPARE(int(VpnState::connecting), 1);
    QCOMPARE(int(VpnState::connected), 2);
    QCOMPARE(int(VpnState::disconnecting), 3);
    QCOMPARE(int(VpnState::error), 4);
    QCOMPARE(QMetaEnum::fromType<VpnState>().valueToKey(4), "error");
}

void TestVpnEngine::splitModeNames_data()
{
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("all") << SplitMode::all << "all";
    QTest::newRow("onlyListed") << SplitMode::onlyListed << "onlyListed";
    QTest::newRow("exceptListed") << SplitMode::exceptListed << "exceptListed";
}

// Checks both directions on the same row, so a mode's name must lead back to that mode.
void TestVpnEngine::splitModeNames()
{
    QFETCH(SplitMode, mode);
    QFETCH(QString, name);
    QCOMPARE(splitModeName(mode), name);
    QCOMPARE(splitModeFromName(name), std::optional(mode));
}

// Only the exact name counts: case, blanks, a qualifier or an index must not be accepted.
void TestVpnEngine::splitModeRejectsOtherNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("other case") << "OnlyListed";
    QTest::newRow("blank around") << " all";
    QTest::newRow("qualified") << "SplitMode::all";
    QTest::newRow("index") << "1";
}

void TestVpnEngine::splitModeRejectsOtherNames()
{
    QFETCH(QString, name);
    QCOMPARE(splitModeFromName(name), std::nullopt);
}

void TestVpnEngine::zeroStatsTravelAsVariant()
{
    static_assert(VpnStats::zero.uploadTotal == 0 && VpnStats::zero.connectedFor.count() == 0);
    // Five different values, so a field that is swapped or dropped on the way shows up.
    const VpnStats sample{.uploadRate = 1,
                          .downloadRate = 2,
                          .uploadTotal = 3,
                          .downloadTotal = 4,
                          .connectedFor = std::chrono::seconds(5)};
    // value() returns a default-constructed object when the types do not match, which equals zero,
    // so only a sample other than zero proves the trip.
    QVERIFY(sample != VpnStats::zero);
    const QVariant variant = QVariant::fromValue(sample);
    QCOMPARE(variant.value<VpnStats>(), sample);
    QCOMPARE(QVariant::fromValue(VpnStats::zero).value<VpnStats>(), VpnStats{});
}

const korvtest::SuiteRegistration testVpnEngineSuite{"test_vpn_engine", korvtest::run<TestVpnEngine>};

#include "test_vpn_engine.moc"
