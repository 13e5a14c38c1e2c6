#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "keyboard_walk.h"
#include "paint_counter.h"
#include "screens/desktop_sidebar.h"
#include "screens/floating_tab_bar.h"
#include "screens/home_detailed.h"
#include "screens/quota_texts.h"
#include "screens/shell.h"
#include "screens/sidebar_item.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/common.h"
#include "widgets/keyed_switch.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/window_chrome.h"

using korvtest::AppStateFixture;

namespace {

QStringList s_warnings;
QtMessageHandler s_previous = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg) {
        s_warnings.append(message);
    }
    if (s_previous) {
        s_previous(type, context, message);
    }
}

Profile profileWith(bool unlimited, std::optional<double> left, double pct, std::optional<int> days, double used = 0,
                    double limit = 0)
{
    Profile::Fields fields;
    fields.unlimited = unlimited;
    fields.trafficLeftGb = left;
    fields.trafficPct = pct;
    fields.daysLeft = days;
    fields.trafficUsedGb = used;
    fields.trafficLimitGb = limit;
    return Profile(fields);
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<korvtest::RecordingHost> m_host;
    std::unique_ptr<KorvShell> m_shell;

    KorvShell& shell(QSize size = {1020, 700})
    {
        m_shell = std::make_unique<KorvShell>(m_fixture->state(), m_host->services());
        m_shell->resize(size);
        m_shell->show();
        if (!QTest::qWaitForWindowExposed(m_shell.get())) {
            qFatal("shell not exposed");
        }
        return *m_shell;
    }
    SidebarItem* item(PageKey key) const { return m_shell->sidebar()->item(key); }
    void settle() const { QTRY_VERIFY(!m_shell->pageSwitch()->isSwitching()); }

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        s_previous = qInstallMessageHandler(recordWarnings);
    }
    void init()
    {
        s_warnings.clear();
        m_fixture = std::make_unique<AppStateFixture>();
        m_host = std::make_unique<korvtest::RecordingHost>();
    }
    void cleanup()
    {
        m_shell.reset();
        // The collapse writes the shell started run to their end before the store goes.
        try {
            m_fixture->run(m_fixture->storage().flush());
        } catch (const StorageError&) { }
        QCoreApplication::processEvents();
        m_host.reset();
        m_fixture.reset();
    }

    void clearanceLeavesRoomForTheTabBar()
    {
        QCOMPARE(tabBarBottom(), 14.0);
        QCOMPARE(tabBarBottom(20), 26.0);
        QCOMPARE(mobileTabBarClearance(), 86.0);
        QCOMPARE(mobileTabBarClearance(20), 98.0);
    }

    void layoutFollowsTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1020") << 1020 << true;
        QTest::newRow("900") << 900 << true;
        QTest::newRow("899") << 899 << false;
        QTest::newRow("600") << 600 << false;
    }
    void layoutFollowsTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        KorvShell& s = shell({width, 700});
        QCOMPARE(s.isWide(), wide);
        QCOMPARE(s.sidebar()->isVisible(), wide);
        QCOMPARE(s.tabBar()->isVisible(), !wide);
        QCOMPARE(s.titleBar()->geometry(), QRect(0, 0, width, 40));
        const QRect pages = s.pageSwitch()->geometry();
        if (wide) {
            QCOMPARE(pages, QRect(210, 0, width - 210, 660));
        } else {
            QCOMPARE(pages, QRect(0, 0, width, 660));
            QCOMPARE(s.tabBar()->geometry(), QRect(12, 660 - 14 - 62, width - 24, 62));
        }
        // A narrow window turns wide without a new page.
        const QPointer<QWidget> page = s.page();
        s.resize(wide ? 899 : 900, 700);
        QCOMPARE(s.isWide(), !wide);
        QCOMPARE(s.page(), page.data());
    }

    void everySizeKeepsSizesNonNegative_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("10000 wide") << QSize(10000, 700);
        QTest::newRow("10000 narrow high") << QSize(300, 10000);
    }
    void everySizeKeepsSizesNonNegative()
    {
        QFETCH(QSize, size);
        KorvShell& s = shell(size);
        QApplication::processEvents();
        for (QWidget* child : s.findChildren<QWidget*>()) {
            QVERIFY2(child->width() >= 0 && child->height() >= 0, qPrintable(child->objectName()));
        }
        s.go(PageKey::stats);
        settle();
        s.toggleSidebar();
        QTRY_VERIFY(!s.sidebar()->isAnimating());
        QCOMPARE(s.grab().isNull(), false);
    }

    void aTapSwitchesPagesAndDropsTheOldOneAtOnce()
    {
        KorvShell& s = shell();
        QCOMPARE(s.currentPage(), PageKey::connect);
        QVERIFY(item(PageKey::connect)->isSelected());
        const QPointer<QWidget> before = s.page();
        QTest::mouseClick(item(PageKey::locations), Qt::LeftButton);
        QCOMPARE(s.currentPage(), PageKey::locations);
        QVERIFY(before.isNull());
        QVERIFY(s.pageSwitch()->isSwitching());
        QVERIFY(item(PageKey::locations)->isSelected());
        QVERIFY(!item(PageKey::connect)->isSelected());
        QCOMPARE(s.tabBar()->current(), PageKey::locations);
        settle();
        QCOMPARE(s.pageSwitch()->key(), std::optional<int>(static_cast<int>(PageKey::locations)));
    }

    void theCurrentPageAgainDoesNothing()
    {
        KorvShell& s = shell();
        const QPointer<QWidget> before = s.page();
        QTest::mouseClick(item(PageKey::connect), Qt::LeftButton);
        QCOMPARE(s.page(), before.data());
        QVERIFY(!s.pageSwitch()->isSwitching());
    }

    void rapidSwitchingEndsOnTheLastPageWithOnePage()
    {
        KorvShell& s = shell({600, 700});
        for (PageKey key : {PageKey::locations, PageKey::accounts, PageKey::stats, PageKey::settings, PageKey::stats}) {
            QTest::mouseClick(s.tabBar()->tab(key), Qt::LeftButton);
        }
        QCOMPARE(s.currentPage(), PageKey::stats);
        QCOMPARE(s.pageSwitch()->findChildren<QWidget*>(QStringLiteral("statsScreen")).size(), 1);
        settle();
        QCOMPARE(s.page()->geometry(), QRect(0, 0, 600, 660));
    }

    void badgesCountServersAndSources()
    {
        KorvShell& s = shell();
        QCOMPARE(item(PageKey::locations)->badge(), std::nullopt);
        QCOMPARE(item(PageKey::accounts)->badge(), std::nullopt);
        m_fixture->importLinks({m_fixture->linkToListener("A"), m_fixture->linkToListener("B")});
        QTRY_COMPARE(item(PageKey::locations)->badge(), std::optional<QString>("2"));
        QCOMPARE(item(PageKey::accounts)->badge(), std::optional<QString>("1"));
        QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("C")}), std::nullopt);
        QTRY_COMPARE(item(PageKey::locations)->badge(), std::optional<QString>("3"));
        QCOMPARE(item(PageKey::accounts)->badge(), std::optional<QString>("2"));
        // A disabled source still counts as a source, its servers no longer as locations.
        QString subscription;
        for (const LocationSource& source : m_fixture->state().registry().sources()) {
            if (source.kind() == SourceKind::subscription) {
                subscription = source.id();
            }
        }
        m_fixture->run(m_fixture->state().setSourceEnabled(subscription, false));
        QTRY_COMPARE(item(PageKey::locations)->badge(), std::optional<QString>("2"));
        QCOMPARE(item(PageKey::accounts)->badge(), std::optional<QString>("2"));
        // Collapsed, the badge moves into the tooltip.
        s.toggleSidebar();
        QCOMPARE(item(PageKey::locations)->toolTip(), plainToolTip(QStringLiteral("Locations · 2")));
        QCOMPARE(item(PageKey::stats)->toolTip(), plainToolTip(QStringLiteral("Stats")));
    }

    void quotaTexts_data()
    {
        QTest::addColumn<bool>("unlimited");
        QTest::addColumn<std::optional<double>>("left");
        QTest::addColumn<double>("pct");
        QTest::addColumn<std::optional<int>>("days");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<QString>("daysText");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("leftText");
        const std::optional<int> noDays;
        const std::optional<double> noLeft;
        QTest::newRow("unlimited") << true << std::optional<double>(5) << 40.0 << noDays << 0.0 << 0.0 << "∞ GB"
                                   << "∞" << 0.0 << "No data cap on this plan";
        QTest::newRow("plain") << false << std::optional<double>(87.54) << 12.5 << std::optional<int>(12) << 0.0 << 0.0
                               << "87.5 GB"
                               << "12d" << 12.5 << "87.54 GB remaining";
        QTest::newRow("absent left") << false << noLeft << 0.0 << std::optional<int>(0) << 0.0 << 0.0 << "0.0 GB"
                                     << "0d" << 0.0 << "0.00 GB remaining";
        QTest::newRow("nan") << false << std::optional<double>(std::nan("")) << std::nan("") << noDays << 0.0 << 0.0
                             << "0.0 GB"
                             << "∞" << 0.0 << "0.00 GB remaining";
        QTest::newRow("negative") << false << std::optional<double>(-3) << -10.0 << noDays << 0.0 << 0.0 << "0.0 GB"
                                  << "∞" << 0.0 << "0.00 GB remaining";
        QTest::newRow("huge") << false << std::optional<double>(1e300) << 1e300 << noDays << 0.0 << 0.0
                              << "1000000000.0 GB"
                              << "∞" << 100.0 << "1000000000.00 GB remaining";
        QTest::newRow("inf") << false << std::optional<double>(HUGE_VAL) << -HUGE_VAL << noDays << 0.0 << 0.0
                             << "1000000000.0 GB"
                             << "∞" << 0.0 << "1000000000.00 GB remaining";
        // A panel that gives only the used traffic and the limit: the bar and the left figure follow from them.
        QTest::newRow("used of a limit") << false << noLeft << 0.0 << noDays << 12.5 << 100.0 << "87.5 GB"
                                         << "∞" << 12.5 << "87.50 GB remaining";
        QTest::newRow("the panel's left kept")
            << false << std::optional<double>(50) << 0.0 << noDays << 12.5 << 100.0 << "50.0 GB"
            << "∞" << 12.5 << "50.00 GB remaining";
        QTest::newRow("past the limit") << false << noLeft << 0.0 << noDays << 130.0 << 100.0 << "0.0 GB"
                                        << "∞" << 100.0 << "0.00 GB remaining";
        QTest::newRow("unlimited with a limit") << true << noLeft << 0.0 << noDays << 12.5 << 100.0 << "∞ GB"
                                                << "∞" << 0.0 << "No data cap on this plan";
    }
    void quotaTexts()
    {
        QFETCH(bool, unlimited);
        QFETCH(std::optional<double>, left);
        QFETCH(double, pct);
        QFETCH(std::optional<int>, days);
        QFETCH(double, used);
        QFETCH(double, limit);
        const Profile profile = profileWith(unlimited, left, pct, days, used, limit);
        QTEST(quotaRemainingText(profile), "remaining");
        QTEST(quotaDaysText(profile), "daysText");
        QTEST(quotaPercent(profile), "percent");
        QTEST(quotaLeftText(profile), "leftText");
    }

    void quotaBlockOnlyWithAnAccount()
    {
        KorvShell& s = shell();
        m_fixture->importLinks({m_fixture->linkToClosedPort("A")});
        QTRY_VERIFY(item(PageKey::locations)->badge().has_value());
        QVERIFY(!s.sidebar()->hasQuota());
        QVERIFY(m_fixture->signIn("alice", "secret"));
        QTRY_VERIFY(s.sidebar()->hasQuota());
        // The panel gives 12.5 of 100 GB used and no left figure: the text and the bar tell the same share.
        QCOMPARE(s.sidebar()->quotaText(), QStringLiteral("alice 87.5 GB ∞"));
        QCOMPARE(s.sidebar()->findChild<QuotaBar*>()->fill(), 0.125);
        m_fixture->panel.setProfileFields("alice", {{"unlimited", true}, {"days_left", 9}});
        m_fixture->run(m_fixture->state().refresh());
        QTRY_COMPARE(s.sidebar()->quotaText(), QStringLiteral("alice ∞ GB 9d"));
        s.toggleSidebar();
        QVERIFY(s.sidebar()->hasQuota());
    }

    void modeLineFollowsTheMode()
    {
        KorvShell& s = shell();
        QCOMPARE(s.sidebar()->modeText(), QStringLiteral("Proxy mode · ") + QString::number(m_fixture->socksPort()));
        QCOMPARE(s.sidebar()->statusText(), QStringLiteral("Idle"));
        m_fixture->run(m_fixture->storage().setVpnMode(true));
        emit m_fixture->state().changed();
        QTRY_COMPARE(s.sidebar()->modeText(), QStringLiteral("VPN mode · full tunnel"));
        s.toggleSidebar();
        QCOMPARE(s.sidebar()->modeText(), QString());
    }

    void collapseEasesAndIsStored()
    {
        KorvShell& s = shell();
        QVERIFY(!s.isSidebarCollapsed());
        QCOMPARE(s.sidebar()->currentWidth(), 210);
        QWidget* button = s.sidebar()->collapseButton();
        QCOMPARE(button->toolTip(), QStringLiteral("Collapse menu to icons"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(s.isSidebarCollapsed());
        QCOMPARE(button->toolTip(), QStringLiteral("Expand menu"));
        // The page takes its place at once and the sidebar eases over it.
        QCOMPARE(s.pageSwitch()->geometry().left(), 62);
        QVERIFY(s.sidebar()->isResizing());
        QTRY_COMPARE(s.sidebar()->currentWidth(), 62);
        QTRY_VERIFY(!s.sidebar()->isResizing());
        QCOMPARE(s.sidebar()->width(), 62);
        QCOMPARE(s.pageSwitch()->geometry(), QRect(62, 0, 958, 660));
        m_fixture->run(m_fixture->storage().flush());
        QVERIFY(m_fixture->storage().sidebarCollapsed());

        // The next shell starts collapsed; expanding moves the page once, at the end.
        m_shell.reset();
        KorvShell& again = shell();
        QVERIFY(again.isSidebarCollapsed());
        QCOMPARE(again.sidebar()->width(), 62);
        again.toggleSidebar();
        QCOMPARE(again.pageSwitch()->geometry().left(), 62);
        QTRY_VERIFY(!again.sidebar()->isResizing());
        QCOMPARE(again.pageSwitch()->geometry(), QRect(210, 0, 810, 660));
        QCOMPARE(again.sidebar()->width(), 210);
    }

    void aFailedCollapseWriteIsPrinted()
    {
        KorvShell& s = shell();
        // Root ignores mode bits: a plain file where the store's folder was makes the write fail.
        const QString data = QDir(m_fixture->folder()).filePath(QStringLiteral("data"));
        QVERIFY(QDir().rename(data, data + QStringLiteral(".moved")));
        QFile blocker(data);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        s.toggleSidebar();
        QTRY_VERIFY(std::any_of(s_warnings.cbegin(), s_warnings.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("sidebar state not saved: ")) && line.endsWith(u'.');
        }));
        QVERIFY(s.isSidebarCollapsed());
        QVERIFY(QFile::remove(data));
        QVERIFY(QDir().rename(data + QStringLiteral(".moved"), data));
    }

    void tabAndKeysReachEveryControl()
    {
        KorvShell& s = shell();
        s.sidebar()->collapseButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(s.sidebar()->collapseButton()->hasFocus());
        for (PageKey key : {PageKey::connect, PageKey::locations, PageKey::accounts}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), item(key));
        }
        QTest::keyClick(item(PageKey::accounts), Qt::Key_Space);
        QCOMPARE(s.currentPage(), PageKey::accounts);
        QTest::keyClick(item(PageKey::stats), Qt::Key_Return);
        QCOMPARE(s.currentPage(), PageKey::stats);
        QTest::keyClick(s.sidebar()->collapseButton(), Qt::Key_Enter);
        QVERIFY(s.isSidebarCollapsed());

        s.resize(600, 700);
        s.tabBar()->tab(PageKey::connect)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.tabBar()->tab(PageKey::locations));
        QTest::keyClick(s.tabBar()->tab(PageKey::locations), Qt::Key_Space);
        QCOMPARE(s.currentPage(), PageKey::locations);
    }

    // A tab shows its focus ring when the keyboard brought it there, not for the focus a showing window gives
    // to someone using the pointer.
    void tabFocusRingOnlyFromTheKeyboard()
    {
        KorvShell& s = shell();
        s.resize(600, 700);
        QWidget* tab = s.tabBar()->tab(PageKey::stats);
        QTRY_VERIFY(tab->isVisible());
        QWidget elsewhere;
        QTest::mouseClick(&elsewhere, Qt::LeftButton);
        const QImage plain = tab->grab().toImage();
        tab->setFocus(Qt::ActiveWindowFocusReason);
        QTRY_VERIFY(tab->hasFocus());
        QCOMPARE(tab->grab().toImage(), plain);
        tab->clearFocus();
        tab->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tab->hasFocus());
        QVERIFY(tab->grab().toImage() != plain);
    }

    // Every page by Tab in the shell: the sidebar, then the page's own stops, each one shown and ringed when the
    // keyboard reaches it (fields mark their focus with their own outline).
    void everyPageByTab_data()
    {
        QTest::addColumn<PageKey>("page");
        QTest::addColumn<QString>("first");
        QTest::newRow("connect") << PageKey::connect << "viewModeBar";
        QTest::newRow("locations") << PageKey::locations << "testAllButton";
        QTest::newRow("accounts") << PageKey::accounts << "refreshButton";
        QTest::newRow("statistics") << PageKey::stats << "refreshButton";
        QTest::newRow("settings") << PageKey::settings << "VPN mode (full tunnel)";
    }
    void everyPageByTab()
    {
        QFETCH(PageKey, page);
        QFETCH(QString, first);
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        KorvShell& s = shell();
        s.go(page);
        settle();
        item(page)->setFocus(Qt::TabFocusReason);
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(s, &unseen);
        const QStringList names = korvtest::stopNames(walked);
        QVERIFY2(names.indexOf(first) == names.indexOf(QStringLiteral("settingsItem")) + 1,
                 qPrintable(names.join(", ")));
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        const QStringList ringless = korvtest::ringless(s, walked);
        QVERIFY2(ringless.isEmpty() || ringless == QStringList{"searchField"}, qPrintable(ringless.join(", ")));
    }

    void titleBarAndSidebarFollowTheTunnel()
    {
        KorvShell& s = shell();
        QCOMPARE(s.titleBar()->statusText(), QStringLiteral("Idle"));
        QCOMPARE(s.titleBar()->text(), QStringLiteral("Korvandish"));
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        m_fixture->run(m_fixture->state().connect());
        QTRY_COMPARE_WITH_TIMEOUT(s.titleBar()->statusText(), QStringLiteral("Connected"), 20000);
        QCOMPARE(s.sidebar()->statusText(), QStringLiteral("Protected"));
    }

    // The state notifies on every statistics sample; one that changes nothing shown repaints neither the chrome nor
    // the page as a whole (the map's own frames repaint what lies over them).
    void anUnchangedNotificationRepaintsNoChrome()
    {
        QVERIFY(m_fixture->signIn());
        KorvShell& s = shell();
        settle();
        QVERIFY(s.sidebar()->hasQuota());
        // The first frames and the sidebar's eases end first.
        QTest::qWait(500);
        korvtest::PaintCounter counter;
        for (QWidget* chrome : {static_cast<QWidget*>(s.titleBar()), static_cast<QWidget*>(s.sidebar())}) {
            chrome->installEventFilter(&counter);
            for (QWidget* part : chrome->findChildren<QWidget*>()) {
                part->installEventFilter(&counter);
            }
        }
        QWidget* page = s.findChild<DetailedHome*>();
        QVERIFY(page);
        for (QWidget* below = page; below != &s; below = below->parentWidget()) {
            below->installEventFilter(&counter);
        }
        emit m_fixture->state().changed();
        QTest::qWait(100);
        QCOMPARE(counter.paints, 0);
        // A change it shows still reaches it.
        m_fixture->run(m_fixture->storage().setVpnMode(true));
        emit m_fixture->state().changed();
        QTRY_VERIFY(counter.paints > 0);
        QCOMPARE(s.sidebar()->modeText(), QStringLiteral("VPN mode · full tunnel"));
    }

    void statusTexts()
    {
        QCOMPARE(KorvShell::statusText(VpnState::disconnected), QStringLiteral("Idle"));
        QCOMPARE(KorvShell::statusText(VpnState::connecting), QStringLiteral("Connecting…"));
        QCOMPARE(KorvShell::statusText(VpnState::connected), QStringLiteral("Connected"));
        QCOMPARE(KorvShell::statusText(VpnState::disconnecting), QStringLiteral("Disconnecting…"));
        QCOMPARE(KorvShell::statusText(VpnState::error), QStringLiteral("Error"));
    }

    // A pushed page covers the pages, the sidebar and the tab bar but not the title bar, which still moves,
    // minimises, maximises and closes the window.
    void pushedPagesStopBelowTheTitleBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1020;
        QTest::newRow("narrow") << 600;
    }
    void pushedPagesStopBelowTheTitleBar()
    {
        QFETCH(int, width);
        KorvShell& s = shell({width, 700});
        auto pushed = std::make_unique<QWidget>();
        const QPointer<QWidget> page = pushed.get();
        bool closed = false;
        s.pageStack().push(std::move(pushed), [&closed] { closed = true; });
        QCOMPARE(page->mapTo(&s, QPoint(0, 0)), QPoint(0, 40));
        QCOMPARE(page->size(), QSize(width, 660));
        QCOMPARE(s.childAt(5, 100) == s.sidebar() || s.childAt(5, 100) == s.tabBar(), false);

        KorvTitleBar* bar = s.titleBar();
        for (WindowButton* button : {bar->minimiseButton(), bar->maximiseButton(), bar->closeButton()}) {
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(23, 20));
        }
        const int far = QApplication::startDragDistance() + 2;
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
        QTest::mouseMove(bar, QPoint(300 + far, 20));
        QTest::mouseMove(bar, QPoint(300 + 2 * far, 20));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300 + 2 * far, 20));
        QCOMPARE(m_host->windowManager.calls, QStringList({"minimize", "maximize", "close", "startSystemMove"}));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(s.pageStack().depth(), 0);
        QVERIFY(closed);
        s.pageStack().push(std::make_unique<QWidget>());
        QTest::mouseClick(s.pageStack().top(), Qt::BackButton);
        QCOMPARE(s.pageStack().depth(), 0);
    }

    void tabBarBackdropIsTakenWhenThePageChanges()
    {
        KorvShell& s = shell({600, 700});
        QTRY_VERIFY(!s.tabBar()->backdrop().isNull());
        const QImage first = s.tabBar()->backdrop();
        QCOMPARE(first.width(), qRound(576 * 0.25 * s.devicePixelRatioF()));
        QTest::mouseClick(s.tabBar()->tab(PageKey::stats), Qt::LeftButton);
        settle();
        QTRY_VERIFY(s.tabBar()->backdrop().cacheKey() != first.cacheKey());
        // Wide: no bar, no pictures taken.
        s.resize(1020, 700);
        const qint64 key = s.tabBar()->backdrop().cacheKey();
        emit m_fixture->state().changed();
        QApplication::processEvents();
        QApplication::processEvents();
        QCOMPARE(s.tabBar()->backdrop().cacheKey(), key);
    }

    void blurSpreadsAPoint()
    {
        QImage image(21, 21, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setPixelColor(10, 10, Qt::white);
        const QImage blurred = FloatingTabBar::blurred(image, 3);
        QVERIFY(blurred.pixelColor(10, 10).alpha() < 255);
        QVERIFY(blurred.pixelColor(13, 10).alpha() > 0);
        QCOMPARE(blurred.pixelColor(0, 0).alpha(), 0);
        QVERIFY(FloatingTabBar::blurred(QImage(), 3).isNull());
    }
};

const korvtest::SuiteRegistration testShellSuite{"test_shell", korvtest::run<TestShell, korvtest::AppKind::widgets>};

#include "test_shell.moc"
