#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "program_link.h"
#include "run_task.h"
#include "screens/routing_rules_screen.h"
#include "screens/settings_pages.h"
#include "screens/split_tunnel_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widget_input.h"
#include "widgets/common.h"
#include "widgets/modal_overlay.h"
#include "widgets/row_list.h"

namespace {

QStringList names(const QList<AppEntry>& entries)
{
    QStringList list;
    for (const AppEntry& entry : entries) {
        list << entry.name;
    }
    return list;
}

// Our own running programs among those listed, in order.
QStringList ours(const QList<AppEntry>& entries)
{
    QStringList list;
    for (const QString& name : names(entries)) {
        if (name == QLatin1String("chrome.exe") || name == QLatin1String("Game.EXE")) {
            list << name;
        }
    }
    return list;
}

using korvtest::tap;

using korvtest::linkAs;

} // namespace

class TestRoutingPages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links{QCoreApplication::applicationDirPath() + QStringLiteral("/links-XXXXXX")};
    std::vector<std::unique_ptr<QProcess>> m_children;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<QWidget> m_window;
    int m_changes = 0;

    Storage& storage() { return *m_storage; }

    void openStorage()
    {
        m_storage = korvtest::runTask(
            Storage::open({.folder = m_dir->path(), .credentialService = QStringLiteral("KorvRoutingTest")}));
    }

    template<typename Page>
    Page* show(Page* page)
    {
        page->setParent(m_window.get());
        page->setGeometry(m_window->rect());
        page->show();
        return page;
    }

    SplitTunnelScreen* splitPage(SplitMode mode, const QStringList& apps)
    {
        korvtest::runTask(storage().setSplitMode(mode));
        korvtest::runTask(storage().setSplitApps(apps));
        auto* page = show(new SplitTunnelScreen(storage(), [this] { ++m_changes; }, {}));
        return page;
    }

    RoutingRulesScreen* rulesPage()
    {
        return show(new RoutingRulesScreen(storage(), [this] { ++m_changes; }, {}));
    }

    ModalOverlay* overlay() const { return m_window->findChild<ModalOverlay*>(QStringLiteral("korvModalOverlay")); }

    QAbstractButton* dialogButton(const QString& text) const
    {
        ModalOverlay* open = overlay();
        if (!open) {
            return nullptr;
        }
        for (auto* button : open->findChildren<QAbstractButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    // Pastes `text` into a rule list's add dialog and presses "Add".
    void addRules(RoutingRulesScreen* page, const char* row, const QString& text)
    {
        tap(page->findChild<QWidget*>(QString::fromLatin1(row)));
        QTRY_VERIFY(overlay());
        auto* field = overlay()->findChild<QPlainTextEdit*>(QStringLiteral("rulesField"));
        QVERIFY(field);
        field->setPlainText(text);
        dialogButton(QStringLiteral("Add"))->click();
        QTRY_VERIFY(!overlay());
    }

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        KorvTheme::setBrightness(Brightness::dark);
        QVERIFY(m_links.isValid());
        for (const char* name : {"chrome.exe", "Game.EXE"}) {
            const QString path = m_links.filePath(QString::fromLatin1(name));
            QVERIFY(linkAs(QStringLiteral(KORV_CHILD_PROCESS), path));
            auto child = std::make_unique<QProcess>();
            child->start(path, {QStringLiteral("--sleep"), QStringLiteral("60")});
            QVERIFY(child->waitForStarted());
            m_children.push_back(std::move(child));
        }
    }

    void cleanupTestCase()
    {
        for (const auto& child : m_children) {
            child->kill();
            child->waitForFinished();
        }
    }

    void init()
    {
        CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
        m_dir = std::make_unique<QTemporaryDir>();
        openStorage();
        m_window = std::make_unique<QWidget>();
        m_window->resize(1020, 700);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_changes = 0;
    }

    void cleanup()
    {
        m_window.reset();
        // Writes the pages started end before their store goes.
        korvtest::runTask(m_storage->flush());
        QCoreApplication::processEvents();
        korvtest::runTask(m_storage->flush());
        m_storage.reset();
        m_dir.reset();
        CommandRunner::setCommandFolder(std::nullopt);
    }

    void modeRowsStoreAndHideTheLists()
    {
        SplitTunnelScreen* page = splitPage(SplitMode::all, {QStringLiteral("chrome.exe")});
        auto* header = page->findChild<PageHeader*>();
        QCOMPARE(header->subtitle(), QStringLiteral("1 app(s) selected"));
        auto* selected = page->findChild<KorvRowList*>(QStringLiteral("selectedList"));
        auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
        QVERIFY(!selected->isVisible());
        QVERIFY(!search->isVisible());

        tap(page->findChild<QWidget*>(QStringLiteral("modeRow1")));
        QCOMPARE(page->mode(), SplitMode::onlyListed);
        QTRY_COMPARE(storage().splitMode(), SplitMode::onlyListed);
        QTRY_COMPARE(m_changes, 1);
        QVERIFY(selected->isVisible());
        QVERIFY(search->isVisible());
        QCOMPARE(selected->count(), 1);

        // Tapping the mode it already has saves again.
        tap(page->findChild<QWidget*>(QStringLiteral("modeRow1")));
        QTRY_COMPARE(m_changes, 2);

        tap(page->findChild<QWidget*>(QStringLiteral("modeRow0")));
        QTRY_COMPARE(storage().splitMode(), SplitMode::all);
        QVERIFY(!selected->isVisible());
        QCOMPARE(header->subtitle(), QStringLiteral("1 app(s) selected"));
        // The kept entries are saved with the mode.
        QCOMPARE(storage().splitApps(), QStringList{QStringLiteral("chrome.exe")});
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    }

    void searchFiltersRunningApps_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << "" << QStringList{"chrome.exe", "Game.EXE"};
        QTest::newRow("only spaces") << "   " << QStringList{"chrome.exe", "Game.EXE"};
        QTest::newRow("upper case") << "CHROME" << QStringList{"chrome.exe"};
        QTest::newRow("part, padded") << " game. " << QStringList{"Game.EXE"};
        QTest::newRow("no match") << "zz-nothing-zz" << QStringList{};
    }
    void searchFiltersRunningApps()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        SplitTunnelScreen* page = splitPage(SplitMode::onlyListed, {});
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        page->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(query);
        QCOMPARE(ours(page->visibleApps()), shown);
        if (shown.isEmpty() && query.trimmed().size() > 3) {
            QVERIFY(page->visibleApps().isEmpty());
            auto* list = page->findChild<KorvRowList*>(QStringLiteral("runningList"));
            QVERIFY(!list->isVisible());
        }
    }

    void tappingARunningAppTogglesIt()
    {
        SplitTunnelScreen* page =
            splitPage(SplitMode::exceptListed, {QStringLiteral("CHROME.EXE"), QStringLiteral("Chrome.exe")});
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
        search->setText(QStringLiteral("chrome.exe"));
        QCOMPARE(ours(page->visibleApps()), QStringList{QStringLiteral("chrome.exe")});
        auto* list = page->findChild<KorvRowList*>(QStringLiteral("runningList"));
        QVERIFY(page->isSelected(QStringLiteral("chrome.exe")));

        // Both entries of the executable go with one tap; the next adds it back as it runs.
        const int row = static_cast<int>(names(page->visibleApps()).indexOf(QStringLiteral("chrome.exe")));
        tap(list, list->rowRect(row).center());
        QCOMPARE(page->apps(), QStringList{});
        QTRY_COMPARE(storage().splitApps(), QStringList{});
        tap(list, list->rowRect(row).center());
        QCOMPARE(page->apps(), QStringList{QStringLiteral("chrome.exe")});
        QTRY_COMPARE(storage().splitApps(), QStringList{QStringLiteral("chrome.exe")});
        QCOMPARE(page->findChild<PageHeader*>()->subtitle(), QStringLiteral("1 app(s) selected"));
    }

    void aSyncKeepsTheSearchFieldsFocusAndCursor()
    {
        SplitTunnelScreen* page = splitPage(SplitMode::onlyListed, {});
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        m_window->activateWindow();
        auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("exe"));
        search->setCursorPosition(1);
        page->loadRunning();
        QVERIFY(page->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        QVERIFY(search->hasFocus());
        QCOMPARE(search->text(), QStringLiteral("exe"));
        QCOMPARE(search->cursorPosition(), 1);
        QCOMPARE(ours(page->visibleApps()), (QStringList{"chrome.exe", "Game.EXE"}));
    }

    void aFailedScanShowsNothingToShow()
    {
        const QTemporaryDir empty;
        CommandRunner::setCommandFolder(empty.path());
        SplitTunnelScreen* page = splitPage(SplitMode::onlyListed, {});
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
        QVERIFY(page->visibleApps().isEmpty());
        QVERIFY(!page->findChild<KorvRowList*>(QStringLiteral("runningList"))->isVisible());
        bool shown = false;
        for (auto* row : page->findChildren<KorvListRow*>()) {
            if (row->isVisible() && row->text() == QLatin1String("Nothing to show")) {
                shown = row->subtitleText() == QLatin1String("Start the app you want to route, then rescan");
            }
        }
        QVERIFY(shown);
    }

    void addManually_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("apps");
        QTest::newRow("new, trimmed") << " game.exe " << QStringList{"chrome.exe", "game.exe"};
        QTest::newRow("listed in another case") << " Chrome.EXE " << QStringList{"chrome.exe"};
        QTest::newRow("blank") << "   " << QStringList{"chrome.exe"};
        QTest::newRow("markup kept as text") << "<img src=x>" << QStringList{"chrome.exe", "<img src=x>"};
    }
    void addManually()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, apps);
        SplitTunnelScreen* page = splitPage(SplitMode::onlyListed, {QStringLiteral("chrome.exe")});
        tap(page->findChild<QWidget*>(QStringLiteral("typeNameRow")));
        QTRY_VERIFY(overlay());
        auto* field = overlay()->findChild<QLineEdit*>(QStringLiteral("applicationField"));
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, typed);
        // Enter does not confirm.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(overlay());
        dialogButton(QStringLiteral("Add"))->click();
        QTRY_VERIFY(!overlay());
        QTRY_COMPARE(page->apps(), apps);
        QTRY_COMPARE(storage().splitApps(), apps);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    }

    void selectedEntriesGoByButtonAndDelete()
    {
        SplitTunnelScreen* page = splitPage(
            SplitMode::onlyListed, {QStringLiteral("a.exe"), QStringLiteral("b.exe"), QStringLiteral("c.exe")});
        auto* list = page->findChild<KorvRowList*>(QStringLiteral("selectedList"));
        QCOMPARE(list->count(), 3);
        const QRect row = list->rowRect(1);
        // The close button sits at the row's end.
        tap(list, QPoint(row.right() - 14 - 15, row.center().y()));
        QCOMPARE(page->apps(), (QStringList{"a.exe", "c.exe"}));
        list->setFocus();
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(page->apps(), QStringList{QStringLiteral("c.exe")});
        QTRY_COMPARE(storage().splitApps(), QStringList{QStringLiteral("c.exe")});
        QCOMPARE(list->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    }

    void pastedRulesSplitInOrder()
    {
        RoutingRulesScreen* page = rulesPage();
        auto* header = page->findChild<PageHeader*>();
        QCOMPARE(header->subtitle(), QStringLiteral("0 tunnelled · 0 direct"));
        addRules(page, "tunnelAddRow", QStringLiteral("a.example,b.example\n203.0.113.0/24  1up.example"));
        const QStringList expected{"a.example", "b.example", "203.0.113.0/24", "1up.example"};
        QCOMPARE(page->tunnelRules(), expected);
        QCOMPARE(header->subtitle(), QStringLiteral("4 tunnelled · 0 direct"));
        QTRY_COMPARE(storage().tunnelRules(), expected);
        QTRY_COMPARE(m_changes, 1);

        // Duplicates and case are kept as typed.
        addRules(page, "bypassAddRow", QStringLiteral("MyBank.example, MyBank.example"));
        QCOMPARE(page->bypassRules(), (QStringList{"MyBank.example", "MyBank.example"}));
        QTRY_COMPARE(storage().bypassRules(), (QStringList{"MyBank.example", "MyBank.example"}));
        QCOMPARE(header->subtitle(), QStringLiteral("4 tunnelled · 2 direct"));
    }

    void enterInTheRulesFieldIsANewLine()
    {
        RoutingRulesScreen* page = rulesPage();
        tap(page->findChild<QWidget*>(QStringLiteral("tunnelAddRow")));
        QTRY_VERIFY(overlay());
        auto* field = overlay()->findChild<QPlainTextEdit*>(QStringLiteral("rulesField"));
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("a.example"));
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("b.example"));
        QVERIFY(overlay());
        QCOMPARE(field->toPlainText(), QStringLiteral("a.example\nb.example"));
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!overlay());
        QCOMPARE(page->tunnelRules(), QStringList{});
        QCOMPARE(m_changes, 0);
    }

    void separatorsAloneAddNothingButSave()
    {
        RoutingRulesScreen* page = rulesPage();
        addRules(page, "tunnelAddRow", QStringLiteral(" ,\n, "));
        QCOMPARE(page->tunnelRules(), QStringList{});
        QTRY_COMPARE(m_changes, 1);
    }

    void rulesGoByButtonAndDelete()
    {
        korvtest::runTask(storage().setTunnelRules({"a.example", "10.0.0.0/8", "c.example"}));
        RoutingRulesScreen* page = rulesPage();
        auto* list = page->findChild<KorvRowList*>(QStringLiteral("tunnelList"));
        QCOMPARE(list->count(), 3);
        const QRect row = list->rowRect(0);
        tap(list, QPoint(row.right() - 14 - 15, row.center().y()));
        QCOMPARE(page->tunnelRules(), (QStringList{"10.0.0.0/8", "c.example"}));
        list->setFocus();
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(page->tunnelRules(), QStringList{QStringLiteral("10.0.0.0/8")});
        QTRY_COMPARE(storage().tunnelRules(), QStringList{QStringLiteral("10.0.0.0/8")});
        QTRY_COMPARE(m_changes, 2);
    }

    void longPastesAreKeptWhole()
    {
        QStringList many;
        for (int i = 0; i < 10000; ++i) {
            many << QStringLiteral("host%1.example").arg(i);
        }
        const QString longLine = QString(100000, QLatin1Char('w'));
        RoutingRulesScreen* page = rulesPage();
        addRules(page, "tunnelAddRow", many.join(QLatin1Char('\n')));
        addRules(page, "bypassAddRow", longLine);
        QCOMPARE(page->tunnelRules().size(), 10000);
        QCOMPARE(page->tunnelRules().last(), QStringLiteral("host9999.example"));
        QCOMPARE(page->bypassRules(), QStringList{longLine});
        QTRY_COMPARE(storage().tunnelRules().size(), 10000);
        QTRY_COMPARE(storage().bypassRules(), QStringList{longLine});
        auto* list = page->findChild<KorvRowList*>(QStringLiteral("tunnelList"));
        QCOMPARE(list->count(), 10000);
        QCOMPARE(list->rowRect(9999).bottom() + 1, list->height());
    }

    void unreadablePreferencesShowTheDefaults()
    {
        korvtest::runTask(storage().flush());
        m_storage.reset();
        const QString path = QDir(m_dir->path()).filePath(QStringLiteral("prefs.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"split_mode": 5, "split_apps": "x", "tunnel_rules": 7, "bypass_rules": ["ok.example"]})");
        file.close();
        openStorage();
        QTest::ignoreMessage(QtWarningMsg, "preference unreadable: split_mode");
        QTest::ignoreMessage(QtWarningMsg, "preference unreadable: split_apps");
        SplitTunnelScreen* split = show(new SplitTunnelScreen(storage(), {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!split->isLoading(), 20000);
        QCOMPARE(split->mode(), SplitMode::all);
        QCOMPARE(split->apps(), QStringList{});
        QTest::ignoreMessage(QtWarningMsg, "preference unreadable: tunnel_rules");
        RoutingRulesScreen* rules = rulesPage();
        QCOMPARE(rules->tunnelRules(), QStringList{});
        QCOMPARE(rules->bypassRules(), QStringList{QStringLiteral("ok.example")});
    }

    void aPageGoingAwayTakesItsDialog()
    {
        RoutingRulesScreen* page = rulesPage();
        tap(page->findChild<QWidget*>(QStringLiteral("tunnelAddRow")));
        QTRY_VERIFY(overlay());
        overlay()->findChild<QPlainTextEdit*>(QStringLiteral("rulesField"))->setPlainText(QStringLiteral("a.example"));
        delete page;
        QTRY_VERIFY(!overlay());
        QCOMPARE(m_changes, 0);
        QCOMPARE(storage().tunnelRules(), QStringList{});

        SplitTunnelScreen* split = splitPage(SplitMode::onlyListed, {});
        // The scan ends first: a test's end must not cut one short.
        QTRY_VERIFY_WITH_TIMEOUT(!split->isLoading(), 20000);
        tap(split->findChild<QWidget*>(QStringLiteral("typeNameRow")));
        QTRY_VERIFY(overlay());
        delete split;
        QTRY_VERIFY(!overlay());
    }

    void backRunsTheClosingAction()
    {
        int backs = 0;
        auto* page = show(new RoutingRulesScreen(storage(), {}, [&backs] { ++backs; }));
        tap(page->findChild<QWidget*>(QStringLiteral("backButton")));
        QCOMPARE(backs, 1);
        auto* split = show(new SplitTunnelScreen(storage(), {}, [&backs] { ++backs; }));
        QTRY_VERIFY_WITH_TIMEOUT(!split->isLoading(), 20000);
        auto* back = split->findChild<QWidget*>(QStringLiteral("backButton"));
        back->setFocus();
        QTest::keyClick(back, Qt::Key_Space);
        QCOMPARE(backs, 2);
    }
};

const korvtest::SuiteRegistration testRoutingPagesSuite{"test_routing_pages",
                                                        korvtest::run<TestRoutingPages, korvtest::AppKind::widgets>};

#include "test_routing_pages.moc"
