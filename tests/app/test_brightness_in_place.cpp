// A brightness switch in place, as the root view makes it (the brightness, then the root's palette), against the
// same screen built fresh in that brightness: every screen over the real application state, pixel by pixel.
#include <functional>
#include <memory>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "paint_check.h"
#include "screens/login_screen.h"
#include "screens/shell.h"
#include "screens/shell_pages.h"
#include "services/assets.h"
#include "splash_screen.h"
#include "start_failure_screen.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"
#include "widgets/keyed_switch.h"
#include "widgets/motion.h"
#include "widgets/page_stack.h"

using korvtest::AppStateFixture;

namespace {

// What a row's screen needs of the state, and how it is opened in a shown root.
struct Screen
{
    std::function<bool(AppStateFixture&)> prepare;
    // Makes the root of the screen (a shell, or a stage before it).
    std::function<QWidget*(AppStateFixture&, korvtest::RecordingHost&)> make;
    // Brings the shown root to the screen.
    std::function<void(QWidget&)> open = {};
};

bool withServers(AppStateFixture& fixture)
{
    fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge")),
                         fixture.linkToListener(QStringLiteral("Amsterdam core"))});
    return true;
}

bool signedIn(AppStateFixture& fixture)
{
    return fixture.signIn();
}

QWidget* makeShell(AppStateFixture& fixture, korvtest::RecordingHost& host)
{
    return new KorvShell(fixture.state(), host.services());
}

Screen shellPage(std::function<bool(AppStateFixture&)> prepare, PageKey page)
{
    return {std::move(prepare), makeShell, [page](QWidget& root) {
                auto& shell = static_cast<KorvShell&>(root);
                shell.go(page);
                QTRY_VERIFY(!shell.pageSwitch()->isSwitching());
            }};
}

// The settings page's row that pushes a page, tapped.
Screen pushedFromSettings(const QString& row)
{
    return {signedIn, makeShell, [row](QWidget& root) {
                auto& shell = static_cast<KorvShell&>(root);
                shell.go(PageKey::settings);
                QTRY_VERIFY(!shell.pageSwitch()->isSwitching());
                auto* opener = shell.findChild<KorvListRow*>(row);
                QVERIFY(opener);
                opener->setFocus(Qt::OtherFocusReason);
                QTest::keyClick(opener, Qt::Key_Space);
                QTRY_COMPARE(shell.pageStack().depth(), 1);
            }};
}

// Every clock of the root on one time line run to the same end, then the picture: intros done, every moving
// part at the same frame whatever ran before.
QList<QImage> still(QWidget& root)
{
    ManualFrameClock timeLine;
    for (FrameClock* clock : root.findChildren<FrameClock*>()) {
        clock->follow(&timeLine);
    }
    for (int ms = 0; ms <= 3000; ms += 100) {
        timeLine.setTime(ms);
        QTest::qWait(5);
    }
    QTest::qWait(100);
    // The whole window, and the whole of every scrolled page in it, the part out of view included.
    QList<QImage> pictures{root.grab().toImage()};
    for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
        if (area->isVisible() && area->widget()) {
            pictures.append(area->widget()->grab().toImage());
        }
    }
    return pictures;
}

} // namespace

Q_DECLARE_METATYPE(Screen)

class TestBrightnessInPlace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        // Still pictures: the sheen, pulses, the map's clock and a field's caret would differ between any two
        // grabs.
        setReducedMotionOverride(true);
        QApplication::setCursorFlashTime(0);
    }
    void cleanup() { KorvTheme::setBrightness(Brightness::dark); }

    void switchedInPlaceLooksBuiltFresh_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<Brightness>("from");
        const QList<std::pair<const char*, Screen>> screens{
            {"splash", {{}, [](AppStateFixture&, korvtest::RecordingHost&) { return new SplashScreen; }}},
            {"start failure",
             {{},
              [](AppStateFixture&, korvtest::RecordingHost&) {
                  return new StartFailureScreen(QStringLiteral("the settings file could not be read."));
              }}},
            {"sign-in",
             {{}, [](AppStateFixture& fixture, korvtest::RecordingHost&) { return new LoginScreen(fixture.state()); }}},
            {"simple home",
             shellPage(
                 [](AppStateFixture& fixture) {
                     fixture.run(fixture.storage().setDetailedHome(false));
                     return withServers(fixture);
                 },
                 PageKey::connect)},
            {"detailed home", shellPage(withServers, PageKey::connect)},
            {"locations", shellPage(withServers, PageKey::locations)},
            {"accounts", shellPage(signedIn, PageKey::accounts)},
            {"statistics", shellPage(signedIn, PageKey::stats)},
            {"settings", shellPage(signedIn, PageKey::settings)},
            {"split tunnelling", pushedFromSettings(QStringLiteral("Split tunnelling"))},
            {"per-app tunnels", pushedFromSettings(QStringLiteral("Per-app tunnels"))},
            {"domain and IP rules", pushedFromSettings(QStringLiteral("Domain & IP rules"))},
        };
        for (const auto& [name, screen] : screens) {
            QTest::addRow("%s, dark to light", name) << screen << Brightness::dark;
            QTest::addRow("%s, light to dark", name) << screen << Brightness::light;
        }
    }
    void switchedInPlaceLooksBuiltFresh()
    {
        QFETCH(Screen, screen);
        QFETCH(Brightness, from);
        const Brightness to = from == Brightness::dark ? Brightness::light : Brightness::dark;
        AppStateFixture fixture;
        fixture.bootstrap();
        if (screen.prepare) {
            QVERIFY(screen.prepare(fixture));
        }
        korvtest::RecordingHost host;
        const auto show = [&](Brightness brightness) {
            KorvTheme::setBrightness(brightness);
            std::unique_ptr<QWidget> root(screen.make(fixture, host));
            root->setPalette(buildKorvTheme(brightness).palette);
            root->resize(1020, 700);
            root->show();
            if (!QTest::qWaitForWindowExposed(root.get())) {
                return std::unique_ptr<QWidget>();
            }
            if (screen.open) {
                screen.open(*root);
            }
            return root;
        };

        std::unique_ptr<QWidget> switched = show(from);
        QVERIFY(switched);
        still(*switched);
        // As the root view switches: the brightness first, then the palette from the root down.
        KorvTheme::setBrightness(to);
        switched->setPalette(buildKorvTheme(to).palette);
        const QList<QImage> inPlace = still(*switched);
        switched.reset();
        fixture.settleWrites();

        std::unique_ptr<QWidget> fresh = show(to);
        QVERIFY(fresh);
        const QList<QImage> built = still(*fresh);
        fresh.reset();
        fixture.settleWrites();

        QCOMPARE(inPlace.size(), built.size());
        for (qsizetype i = 0; i < inPlace.size(); ++i) {
            QCOMPARE(inPlace[i].size(), built[i].size());
            const auto [difference, at] = korvtest::largestDifference(inPlace[i], built[i]);
            QVERIFY2(difference <= 4,
                     qPrintable(QStringLiteral("picture %1: a channel differs by %2 at %3,%4")
                                    .arg(i)
                                    .arg(difference)
                                    .arg(at.x())
                                    .arg(at.y())));
        }
    }
};

const korvtest::SuiteRegistration testBrightnessInPlaceSuite{
    "test_brightness_in_place", korvtest::run<TestBrightnessInPlace, korvtest::AppKind::widgets>};

#include "test_brightness_in_place.moc"
