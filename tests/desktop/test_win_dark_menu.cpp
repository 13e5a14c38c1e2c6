#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QTest>

#include "korv_style.h"
#include "services/win_dark_menu.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "tray_menu.h"
#include "tray_plugin.h"

using Calls = std::vector<standin::UxthemeCall>;

namespace {

Calls callsFor(std::initializer_list<bool> choices)
{
    Calls calls;
    for (const bool dark : choices) {
        calls.push_back({.ordinal = 135, .argument = dark ? 2 : 3});
        calls.push_back({.ordinal = 136, .argument = std::nullopt});
    }
    return calls;
}

QPalette themePalette(Brightness brightness)
{
    const Brightness before = KorvTheme::brightness();
    KorvTheme::setBrightness(brightness);
    const QPalette palette = buildKorvTheme(brightness).palette;
    KorvTheme::setBrightness(before);
    return palette;
}

// The colour covering most of a grabbed menu: its body, behind and between the entries.
QColor bodyColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb most = 0;
    int highest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > highest) {
            most = it.key();
            highest = it.value();
        }
    }
    return QColor::fromRgb(most);
}

} // namespace

class TestWinDarkMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The entry point's style.
        QApplication::setStyle(new KorvStyle);
    }
    void init()
    {
        WinDarkMenu::reset();
        standin::clearUxthemeCalls();
    }

    void callsOncePerChange_data();
    void callsOncePerChange();
    void trayMenuTakesTheTheme_data();
    void trayMenuTakesTheTheme();
    void applicationPaletteStays();
};

void TestWinDarkMenu::callsOncePerChange_data()
{
    QTest::addColumn<QList<bool>>("applied");
    QTest::addColumn<QList<bool>>("called");
    QTest::newRow("dark twice") << QList<bool>{true, true} << QList<bool>{true};
    QTest::newRow("light and back") << QList<bool>{true, false, true} << QList<bool>{true, false, true};
    QTest::newRow("light first") << QList<bool>{false, false, false} << QList<bool>{false};
}

void TestWinDarkMenu::callsOncePerChange()
{
    QFETCH(QList<bool>, applied);
    QFETCH(QList<bool>, called);
    for (const bool dark : applied) {
        WinDarkMenu::apply(dark);
    }
    Calls expected;
    for (const bool dark : called) {
        const Calls one = callsFor({dark});
        expected.insert(expected.end(), one.begin(), one.end());
    }
    QVERIFY(standin::uxthemeCalls() == expected);
}

void TestWinDarkMenu::trayMenuTakesTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// The plug-in's menu is made before the choice; afterwards its body shows the theme's background and it looks as a
// menu made in the theme's palette.
void TestWinDarkMenu::trayMenuTakesTheTheme()
{
    QFETCH(bool, dark);
    const QList<TrayMenuItem> items{{.key = "status", .label = "Not connected", .disabled = true},
                                    TrayMenuItem::separator(),
                                    {.key = "quit", .label = "Quit"}};
    QtTray tray(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    QVERIFY(!tray.setContextMenu(items));
    QMenu* menu = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("trayMenu")) {
            menu = qobject_cast<QMenu*>(widget);
        }
    }
    QVERIFY(menu);
    WinDarkMenu::apply(!dark);
    WinDarkMenu::apply(dark);

    QMenu reference;
    fillTrayMenu(reference, items, [](const TrayMenuItem&) {});
    reference.setPalette(themePalette(dark ? Brightness::dark : Brightness::light));
    QMenu other;
    fillTrayMenu(other, items, [](const TrayMenuItem&) {});
    other.setPalette(themePalette(dark ? Brightness::light : Brightness::dark));
    for (QMenu* each : {menu, &reference, &other}) {
        each->ensurePolished();
        each->adjustSize();
    }
    const QImage seen = menu->grab().toImage();
    QCOMPARE(bodyColour(seen).name(), reference.palette().color(QPalette::Window).name());
    QCOMPARE(seen, reference.grab().toImage());
    QVERIFY(seen != other.grab().toImage());
}

void TestWinDarkMenu::applicationPaletteStays()
{
    const QPalette before = QApplication::palette();
    WinDarkMenu::apply(true);
    WinDarkMenu::apply(false);
    QCOMPARE(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
}

const korvtest::SuiteRegistration testWinDarkMenuSuite{"test_win_dark_menu",
                                                       korvtest::run<TestWinDarkMenu, korvtest::AppKind::widgets>};

#include "test_win_dark_menu.moc"
