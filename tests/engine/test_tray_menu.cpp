#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTextDocument>

#include "suite_registry.h"
#include "test_main.h"
#include "tray_menu.h"

class TestTrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void buildsEntriesInOrder();
    void showsPanelTextAsTyped_data();
    void showsPanelTextAsTyped();
    void chosenEntryReportsItsItem();
    void rebuildReplacesEntries();
};

namespace {

QList<TrayMenuItem> sample()
{
    return {
        {.key = "status", .label = "Not connected", .disabled = true},
        TrayMenuItem::separator(),
        {.key = "connect:7", .label = "DE Frankfurt", .toolTip = "h.example:443", .checked = true},
        {.key = "quit", .label = "Quit"},
    };
}

} // namespace

void TestTrayMenu::buildsEntriesInOrder()
{
    QMenu menu;
    fillTrayMenu(menu, sample(), [](const TrayMenuItem&) {});
    const QList<QAction*> actions = menu.actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0]->text(), QStringLiteral("Not connected"));
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[1]->isSeparator());
    QVERIFY(actions[2]->isCheckable() && actions[2]->isChecked());
    QVERIFY(!actions[3]->isCheckable());
    QVERIFY(actions[3]->isEnabled());
}

void TestTrayMenu::showsPanelTextAsTyped_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("shownLabel");
    QTest::newRow("ampersand") << "Tom & Jerry"
                               << "a & b"
                               << "Tom && Jerry";
    QTest::newRow("markup") << "<b>bold</b>"
                            << "<img src=\"file:///etc/passwd\">"
                            << "<b>bold</b>";
}

// A label's "&" would otherwise become a mnemonic, and a tooltip's markup would load images.
void TestTrayMenu::showsPanelTextAsTyped()
{
    QFETCH(QString, label);
    QFETCH(QString, toolTip);
    QFETCH(QString, shownLabel);
    QMenu menu;
    fillTrayMenu(menu, {{.key = "k", .label = label, .toolTip = toolTip}}, [](const TrayMenuItem&) {});
    QAction* const action = menu.actions().constFirst();
    QCOMPARE(action->text(), shownLabel);
    QCOMPARE(action->iconText(), label);
    QVERIFY(!action->toolTip().contains(QLatin1String("<img")));
    QTextDocument shown;
    shown.setHtml(action->toolTip());
    QCOMPARE(shown.toPlainText(), toolTip);
}

void TestTrayMenu::chosenEntryReportsItsItem()
{
    QMenu menu;
    QStringList chosen;
    fillTrayMenu(menu, sample(), [&](const TrayMenuItem& item) { chosen.append(item.key); });
    menu.actions()[2]->trigger();
    menu.actions()[3]->trigger();
    QCOMPARE(chosen, (QStringList{"connect:7", "quit"}));
}

void TestTrayMenu::rebuildReplacesEntries()
{
    QMenu menu;
    QStringList chosen;
    fillTrayMenu(menu, sample(), [&](const TrayMenuItem& item) { chosen.append(QStringLiteral("old:") + item.key); });
    const QPointer<QAction> old = menu.actions()[3];
    fillTrayMenu(menu, {{.key = "show", .label = "Open Korvandish"}},
                 [&](const TrayMenuItem& item) { chosen.append(item.key); });
    QCOMPARE(menu.actions().size(), 1);
    menu.actions().constFirst()->trigger();
    QCOMPARE(chosen, QStringList{"show"});
    QVERIFY(!old || !menu.actions().contains(old.data()));
}

const korvtest::SuiteRegistration testTrayMenuSuite{"test_tray_menu",
                                                    korvtest::run<TestTrayMenu, korvtest::AppKind::widgets>};

#include "test_tray_menu.moc"
