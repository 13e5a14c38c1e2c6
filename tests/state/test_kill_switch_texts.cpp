/*
 * Checks the wording that killSwitchTexts builds from a set of flags. The engaged table covers
 * whether the proxy is held, whether the machine is offline and whether recovery gave up;
 * notEngaged checks that only the summary is left when the switch is idle. The summary table
 * varies just the VPN mode and the system proxy setting. Expected texts are spelled out in full,
 * so a change of wording has to be made here too.
 */
#include <QTest>

#include "give_up_sentences.h"
#include "state/kill_switch_texts.h"
#include "suite_registry.h"
#include "test_main.h"

class TestKillSwitchTexts : public QObject
{
    Q_OBJECT

private slots:
    void engaged_data();
    void engaged();
    void notEngaged();
    void summary_data();
    void summary();
};

void TestKillSwitchTexts::engaged_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("gaveUp");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("giveUp");

    const QString heldTitle = QStringLiteral("Kill switch active — proxy traffic blocked");
    const QString heldChip = QStringLiteral("Engaged — system proxy held");
    const QString heldTip = QStringLiteral("Korvandish — tunnel dropped · system proxy held");
    // The lead ends in a space because a status sentence is appended straight to it; the other
    // lead below does the same.
    const QString heldLead = QStringLiteral("Programs that use the system proxy stay blocked. ");
    const QString title = QStringLiteral("Tunnel dropped — traffic is not protected");
    const QString chip = QStringLiteral("Engaged — traffic not held");
    const QString tip = QStringLiteral("Korvandish — tunnel dropped · traffic not protected");
    const QString lead = QStringLiteral("Programs connect directly until the tunnel is back. ");

    // The last column is filled even though nothing was given up: the give-up sentence is ready
    // for as long as the switch is engaged, and depends only on whether the proxy is held.
    QTest::newRow("held, reconnecting") << true << false << false << heldTitle
                                        << heldLead + "The tunnel dropped. Reconnecting…" << heldChip << heldTip
                                        << heldGiveUp;
    QTest::newRow("held, offline") << true << true << false << heldTitle
                                   << heldLead + "Waiting for the internet to come back, then reconnecting." << heldChip
                                   << heldTip << heldGiveUp;
    // After giving up, the body is the give-up sentence alone, without the lead.
    QTest::newRow("held, gave up") << true << false << true << heldTitle << heldGiveUp << heldChip << heldTip
                                   << heldGiveUp;
    QTest::newRow("not held, reconnecting")
        << false << false << false << title << lead + "The tunnel dropped. Reconnecting…" << chip << tip
        << unheldGiveUp;
    // The offline sentence is worded differently from the held case, so the two rows cannot share
    // one string.
    QTest::newRow("not held, offline") << false << true << false << title
                                       << lead + "Waiting for the internet to come back. Reconnecting…" << chip << tip
                                       << unheldGiveUp;
    // Both flags are set to show that giving up wins over being offline: the body does not mention
    // waiting for the internet.
    QTest::newRow("not held, gave up offline")
        << false << true << true << title << unheldGiveUp << chip << tip << unheldGiveUp;
}

void TestKillSwitchTexts::engaged()
{
    QFETCH(bool, held);
    QFETCH(bool, offline);
    QFETCH(bool, gaveUp);
    // systemProxy follows held, so a held proxy is always paired with the setting being on.
    // Designated initializers must keep the order in which the struct declares its members.
    const KillSwitchTexts texts = killSwitchTexts({.engaged = true,
                                                   .proxyHeld = held,
                                                   .offline = offline,
                                                   .gaveUp = gaveUp,
                                                   .vpnMode = false,
                                                   .systemProxy = held});
    // QTEST fetches the expected value from the named column itself, so these columns need no
    // QFETCH. A mismatch leaves the function, and the later fields of that row are then not
    // compared.
    QTEST(texts.bannerTitle, "title");
    QTEST(texts.bannerBody, "body");
    QTEST(texts.chip, "chip");
    QTEST(texts.tooltip, "tooltip");
    QTEST(texts.giveUp, "giveUp");
}

void TestKillSwitchTexts::notEngaged()
{
    // proxyHeld and offline are set on purpose: without engaged they must not bring any banner,
    // chip or tooltip text.
    const KillSwitchTexts texts = killSwitchTexts({.engaged = false, .proxyHeld = true, .offline = true});
    QVERIFY(texts.bannerTitle.isEmpty());
    QVERIFY(texts.bannerBody.isEmpty());
    QVERIFY(texts.chip.isEmpty());
    QVERIFY(texts.tooltip.isEmpty());
    QVERIFY(texts.giveUp.isEmpty());
    QVERIFY(!texts.summary.isEmpty());
}

void TestKillSwitchTexts::summary_data()
{
    QTest::addColumn<bool>("vpnMode");
    QTest::addColumn<bool>("systemProxy");
    QTest::addColumn<QString>("summary");
    // In VPN mode the system proxy setting makes no difference, so this row and the next expect
    // the same sentence.
    QTest::newRow("vpn") << true << true << "Reconnects if the tunnel drops; traffic is not blocked in the meantime";
    QTest::newRow("vpn without system proxy")
        << true << false << "Reconnects if the tunnel drops; traffic is not blocked in the meantime";
    QTest::newRow("proxy with system proxy")
        << false << true
        << "Holds the system proxy if the tunnel drops, so apps using it stay offline until it reconnects";
    // With no system proxy set there is nothing to hold, so the promise shrinks to reconnecting.
    QTest::newRow("proxy without system proxy")
        << false << false << "Reconnects if the tunnel drops; nothing is blocked while Set system proxy is off";
}

void TestKillSwitchTexts::summary()
{
    QFETCH(bool, vpnMode);
    QFETCH(bool, systemProxy);
    // Only the two flags under test are named; the other members keep their defaults.
    QTEST(killSwitchTexts({.vpnMode = vpnMode, .systemProxy = systemProxy}).summary, "summary");
}

const korvtest::SuiteRegistration testKillSwitchTextsSuite{"test_kill_switch_texts",
                                                           korvtest::run<TestKillSwitchTexts>};

#include "test_kill_switch_texts.moc"
