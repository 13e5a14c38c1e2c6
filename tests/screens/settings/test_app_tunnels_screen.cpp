#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEngine>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "program_link.h"
#include "screens/app_tunnel_pickers.h"
#include "screens/app_tunnels_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widget_input.h"
#include "widgets/korv_spinner.h"
#include "widgets/modal_overlay.h"
#include "widgets/row_list.h"

using korvtest::AppStateFixture;

namespace {

constexpr int connectWait = 30'000; // ms: a real core start on a loaded machine

// The texts a widget paints, in order: a paint device whose engine keeps the text items and draws nothing.
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(QSize size)
        : m_size(size)
    { }

    QStringList texts() const { return m_engine.texts; }
    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        { }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPath(const QPainterPath&) override { }
        // One line falls into several items where its characters come from several fonts; they share a baseline.
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            const qreal baseline = painter()->transform().map(at).y();
            if (!texts.isEmpty() && qFuzzyCompare(baseline, lastBaseline)) {
                texts.last() += item.text();
            } else {
                texts.append(item.text());
            }
            lastBaseline = baseline;
        }
        Type type() const override { return QPaintEngine::User; }

        QStringList texts;
        qreal lastBaseline = 0;
    };

    QSize m_size;
    mutable Engine m_engine;
};

QStringList paintedTexts(QWidget* widget)
{
    TextRecorder recorder(widget->size());
    widget->render(&recorder);
    return recorder.texts();
}

using korvtest::linkAs;

using korvtest::tap;

QStringList tileTitles(const QListView* list)
{
    QStringList titles;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        titles << list->model()->index(row, 0).data().toString();
    }
    return titles;
}

// The per-app tunnels page as the settings page pushes it: over the real state, in a window.
struct TunnelsPage
{
    // `before` runs once the state exists and before the page opens (and starts its scan).
    explicit TunnelsPage(const std::function<void(AppStateFixture&)>& before = {})
    {
        if (before) {
            before(fixture);
        }
        window.resize(1020, 700);
        screen = new AppTunnelsScreen(
            fixture.state(), [this] { ++changes; }, {}, &window);
        screen->setGeometry(window.rect());
        window.show();
        QApplication::setActiveWindow(&window);
        const bool active = QTest::qWaitForWindowActive(&window);
        Q_UNUSED(active);
    }

    // The page's scan and the writes it started end before their store goes.
    ~TunnelsPage()
    {
        const bool scanned = QTest::qWaitFor([this] { return !screen || !screen->isLoading(); }, 20000);
        Q_UNUSED(scanned);
        fixture.run(fixture.storage().flush());
    }

    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return screen->findChild<T*>(name);
    }
    KorvRowList* list() const { return find<KorvRowList>(QStringLiteral("bindingList")); }
    QRect control(int row, int control) const
    {
        return AppTunnelsScreen::controlRects(QRectF(list()->rowRect(row)))[control].toRect();
    }
    QStringList subtitles() const
    {
        QStringList lines;
        for (const QString& text : paintedTexts(list())) {
            if (text.startsWith(QStringLiteral("→ ")) || text.startsWith(QStringLiteral("Location "))) {
                lines << text;
            }
        }
        return lines;
    }

    // The sheet open now.
    ModalOverlay* overlay() const
    {
        for (auto* open : window.findChildren<ModalOverlay*>()) {
            if (!open->isFinished()) {
                return open;
            }
        }
        return nullptr;
    }
    QWidget* sheet(const QString& name) const
    {
        ModalOverlay* open = overlay();
        return open ? open->findChild<QWidget*>(name) : nullptr;
    }
    QListView* sheetList(const QString& name) const
    {
        ModalOverlay* open = overlay();
        return open ? open->findChild<QListView*>(name) : nullptr;
    }
    // Taps the tile titled `title` in the open sheet's list.
    void tapTile(const QString& listName, const QString& title)
    {
        QTRY_VERIFY(sheetList(listName) && sheetList(listName)->isVisible());
        QListView* tiles = sheetList(listName);
        const qsizetype row = tileTitles(tiles).indexOf(title);
        QVERIFY2(row >= 0, qPrintable(tileTitles(tiles).join(", ")));
        const QModelIndex index = tiles->model()->index(static_cast<int>(row), 0);
        tiles->scrollTo(index);
        tap(tiles->viewport(), tiles->visualRect(index).center());
    }

    // Enter on a tile, reached by the keys from the sheet's first stop.
    void chooseTileByKeys(const QString& listName, const QString& title)
    {
        QTRY_VERIFY(sheetList(listName) && sheetList(listName)->isVisible());
        QListView* tiles = sheetList(listName);
        const qsizetype row = tileTitles(tiles).indexOf(title);
        QVERIFY2(row >= 0, qPrintable(tileTitles(tiles).join(", ")));
        QTRY_VERIFY(tiles->hasFocus());
        tiles->setCurrentIndex(tiles->model()->index(static_cast<int>(row), 0));
        QTest::keyClick(tiles, Qt::Key_Return);
    }

    QList<AppBinding> stored() { return fixture.storage().appBindings(); }
    ServerConfig server(const QString& name)
    {
        for (const ServerConfig& server : fixture.state().servers()) {
            if (server.displayName() == name) {
                return server;
            }
        }
        return ServerConfig({});
    }
    void bind(const QString& process, const QString& serverName)
    {
        fixture.run(fixture.state().addBinding(process, server(serverName), process));
        QTRY_COMPARE(screen->bindings().size(), stored().size());
    }

    AppStateFixture fixture;
    QWidget window;
    QPointer<AppTunnelsScreen> screen;
    int changes = 0;
};

QStringList servers(AppStateFixture& fixture, const QStringList& names)
{
    QStringList links;
    for (const QString& name : names) {
        links << fixture.linkToListener(name);
    }
    return links;
}

} // namespace

class TestAppTunnelsScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links{QCoreApplication::applicationDirPath() + QStringLiteral("/links-XXXXXX")};
    std::unique_ptr<QProcess> m_chrome;

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        KorvTheme::setBrightness(Brightness::dark);
        QVERIFY(m_links.isValid());
        const QString path = m_links.filePath(QStringLiteral("chrome.exe"));
        QVERIFY(linkAs(QStringLiteral(KORV_CHILD_PROCESS), path));
        m_chrome = std::make_unique<QProcess>();
        // Long enough to outlive the suite on a loaded machine; cleanupTestCase ends it.
        m_chrome->start(path, {QStringLiteral("--sleep"), QStringLiteral("900")});
        QVERIFY(m_chrome->waitForStarted());
    }

    void cleanupTestCase()
    {
        m_chrome->kill();
        m_chrome->waitForFinished();
    }

    // No binding: the empty box, no "Stop all", and the button follows the locations.
    void emptyPage()
    {
        TunnelsPage page;
        QVERIFY(page.find(QStringLiteral("emptyBox"))->isVisible());
        QVERIFY(!page.list()->isVisible());
        QVERIFY(!page.find(QStringLiteral("stopAllButton"))->isVisible());
        QVERIFY(!page.find(QStringLiteral("selectionBar"))->isVisible());
        auto* bind = page.find<QAbstractButton>(QStringLiteral("bindButton"));
        QVERIFY(bind->isVisible());
        QVERIFY(!bind->isEnabled());
        // A disabled button takes no tap.
        tap(bind);
        QTest::qWait(0);
        QVERIFY(!page.overlay());

        page.fixture.importLinks({page.fixture.linkToListener(QStringLiteral("Berlin"))});
        QTRY_VERIFY(bind->isEnabled());
        QVERIFY(page.find(QStringLiteral("emptyBox"))->isVisible());
        QCOMPARE(page.changes, 0);
    }

    // The main path: a running app from the picker, then a location; a typed name of the same executable in
    // another case replaces it.
    void bindAnAppThroughThePickers()
    {
        TunnelsPage page([](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Berlin"), QStringLiteral("Paris")}));
        });
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appPicker")));
        page.tapTile(QStringLiteral("appList"), QStringLiteral("chrome.exe"));

        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        auto* title = page.sheet(QStringLiteral("serverPicker"))->findChild<QLabel*>(QStringLiteral("sheetTitle"));
        QCOMPARE(title->text(), QStringLiteral("Where should chrome.exe come out?"));
        // Two locations: no search field.
        QVERIFY(!page.sheet(QStringLiteral("serverSearch")));
        QCOMPARE(tileTitles(page.sheetList(QStringLiteral("serverList"))),
                 (QStringList{QStringLiteral("Berlin"), QStringLiteral("Paris")}));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Paris"));

        QTRY_COMPARE(page.changes, 1);
        QCOMPARE(page.stored().size(), 1);
        const AppBinding bound = page.stored().first();
        QCOMPARE(bound.process(), QStringLiteral("chrome.exe"));
        QCOMPARE(bound.displayLabel(), QStringLiteral("chrome.exe"));
        QCOMPARE(bound.serverUid(), page.server(QStringLiteral("Paris")).uid());
        QVERIFY(bound.enabled());
        QTRY_VERIFY(!page.overlay());
        QVERIFY(!page.find(QStringLiteral("emptyBox"))->isVisible());
        QVERIFY(page.list()->isVisible());
        QCOMPARE(page.list()->count(), 1);
        QCOMPARE(page.subtitles(), QStringList{QStringLiteral("→ Paris")});
        QVERIFY(page.find(QStringLiteral("stopAllButton"))->isVisible());

        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appSearch")));
        auto* search = qobject_cast<QLineEdit*>(page.sheet(QStringLiteral("appSearch")));
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClicks(search, QStringLiteral(" CHROME.EXE "));
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Berlin"));
        QTRY_COMPARE(page.changes, 2);
        QCOMPARE(page.stored().size(), 1);
        QCOMPARE(page.stored().first().process(), QStringLiteral("CHROME.EXE"));
        QCOMPARE(page.stored().first().serverUid(), page.server(QStringLiteral("Berlin")).uid());
        QTRY_COMPARE(page.subtitles(), QStringList{QStringLiteral("→ Berlin")});
        QCOMPARE(page.list()->count(), 1);
    }

    // What the app picker offers for a typed text, and what Enter then binds.
    void appPickerTypedNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("bound");
        QTest::newRow("running, other case") << "Chrome.exe" << QStringList{"chrome.exe"} << "Chrome.exe";
        QTest::newRow("part of a running name")
            << "chrom" << QStringList{QString::fromUtf8("Use “chrom”"), "chrome.exe"} << "chrom";
        QTest::newRow("not running, padded")
            << "  game.exe " << QStringList{QString::fromUtf8("Use “game.exe”")} << "game.exe";
    }
    void appPickerTypedNames()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, tiles);
        QFETCH(QString, bound);
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appSearch")));
        auto* search = qobject_cast<QLineEdit*>(page.sheet(QStringLiteral("appSearch")));
        QTest::keyClicks(search, typed);
        QListView* list = page.sheetList(QStringLiteral("appList"));
        QCOMPARE(tileTitles(list), tiles);
        auto* empty = page.sheet(QStringLiteral("appPickerEmpty"));
        QCOMPARE(empty->isVisible(), tiles.size() == 1 && tiles.first().startsWith(QStringLiteral("Use")));

        QTest::keyClick(search, Qt::Key_Return);
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Berlin"));
        QTRY_COMPARE(page.stored().size(), 1);
        QCOMPARE(page.stored().first().process(), bound);
    }

    // Dismissing either sheet binds nothing.
    void dismissedSheetsBindNothing_data()
    {
        QTest::addColumn<bool>("atServers");
        QTest::newRow("app picker") << false;
        QTest::newRow("location picker") << true;
    }
    void dismissedSheetsBindNothing()
    {
        QFETCH(bool, atServers);
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appPicker")));
        if (atServers) {
            page.tapTile(QStringLiteral("appList"), QStringLiteral("chrome.exe"));
            QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!page.overlay());
        QTest::qWait(0);
        QVERIFY(!page.overlay());
        QVERIFY(page.stored().isEmpty());
        QCOMPARE(page.changes, 0);
    }

    // A page going away under an open sheet takes the sheet along and binds nothing.
    void pageDyingUnderASheet_data()
    {
        QTest::addColumn<bool>("atServers");
        QTest::newRow("app picker") << false;
        QTest::newRow("location picker") << true;
    }
    void pageDyingUnderASheet()
    {
        QFETCH(bool, atServers);
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appPicker")));
        if (atServers) {
            page.tapTile(QStringLiteral("appList"), QStringLiteral("chrome.exe"));
            QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        }
        delete page.screen.data();
        QTRY_VERIFY(!page.overlay());
        QTest::qWait(0);
        QVERIFY(!page.overlay());
        QVERIFY(page.stored().isEmpty());
        QCOMPARE(page.changes, 0);
    }

    // While a scan runs the open picker shows it, and takes its answer as soon as it ends.
    void pickerFollowsTheScan()
    {
        QTemporaryDir commands;
        const QString fifo = commands.filePath(QStringLiteral("release"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile script(commands.filePath(QStringLiteral("tasklist")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nread line < '" + QFile::encodeName(fifo)
                     + "'\nprintf '\"Held.exe\",\"4242\",\"Console\",\"1\",\"1,000 K\"\\r\\n'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        TunnelsPage page([&](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")}));
            CommandRunner::setCommandFolder(commands.path());
        });
        QVERIFY(page.screen->isLoading());
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appPicker")));
        auto* empty = qobject_cast<QLabel*>(page.sheet(QStringLiteral("appPickerEmpty")));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QString::fromUtf8("Looking for running apps…"));
        QVERIFY(page.sheet(QStringLiteral("appPicker"))->findChild<KorvSpinner*>()->isVisible());
        QVERIFY(!page.sheet(QStringLiteral("refreshAppsButton"))->isVisible());
        QVERIFY(!page.sheetList(QStringLiteral("appList"))->isVisible());

        QFile release(fifo);
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.write("go\n");
        release.close();
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        QTRY_VERIFY(page.sheetList(QStringLiteral("appList"))->isVisible());
        QCOMPARE(tileTitles(page.sheetList(QStringLiteral("appList"))), QStringList{QStringLiteral("Held.exe")});
        QVERIFY(!empty->isVisible());
        QVERIFY(!page.sheet(QStringLiteral("appPicker"))->findChild<KorvSpinner*>()->isVisible());
        QVERIFY(page.sheet(QStringLiteral("refreshAppsButton"))->isVisible());
        page.tapTile(QStringLiteral("appList"), QStringLiteral("Held.exe"));
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Berlin"));
        QTRY_COMPARE(page.stored().size(), 1);
        QCOMPARE(page.stored().first().process(), QStringLiteral("Held.exe"));
    }

    // A failed scan is an empty list; a typed name still binds, through the "Use" tile.
    void failedScanStillTakesATypedName()
    {
        QTemporaryDir commands;
        TunnelsPage page([&](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")}));
            CommandRunner::setCommandFolder(commands.path());
        });
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        QVERIFY(page.screen->running().isEmpty());
        tap(page.find(QStringLiteral("bindButton")));
        QTRY_VERIFY(page.sheet(QStringLiteral("appPicker")));
        auto* empty = qobject_cast<QLabel*>(page.sheet(QStringLiteral("appPickerEmpty")));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("Nothing matches that. Type the exact name and use it anyway."));
        QVERIFY(!page.sheetList(QStringLiteral("appList"))->isVisible());
        // Padded like the rest of the sheet, with room below the words.
        QWidget* sheet = page.sheet(QStringLiteral("appPicker"));
        const QRect words(empty->mapTo(sheet, QPoint(0, 0)), empty->size());
        QVERIFY(words.left() >= 16 && sheet->width() - words.right() > 16);
        QVERIFY(sheet->height() - words.bottom() > 24);

        // The refresh scans again, and fails the same way.
        tap(page.sheet(QStringLiteral("refreshAppsButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->isLoading(), 20000);
        QCOMPARE(empty->text(), QStringLiteral("Nothing matches that. Type the exact name and use it anyway."));

        // Enter on an empty field takes nothing.
        auto* search = qobject_cast<QLineEdit*>(page.sheet(QStringLiteral("appSearch")));
        QTest::keyClicks(search, QStringLiteral("   "));
        QTest::keyClick(search, Qt::Key_Return);
        QTest::qWait(0);
        QVERIFY(page.sheet(QStringLiteral("appPicker")));
        search->clear();
        QTest::keyClicks(search, QStringLiteral("Game.exe"));
        page.tapTile(QStringLiteral("appList"), QString::fromUtf8("Use “Game.exe”"));
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Berlin"));
        QTRY_COMPARE(page.stored().size(), 1);
        QCOMPARE(page.stored().first().process(), QStringLiteral("Game.exe"));
    }

    // Rows are selected by tap or by keys; "Stop selected" stops exactly those and keeps them listed.
    void stopSelected()
    {
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        for (const char* process : {"a.exe", "b.exe", "c.exe", "d.exe"}) {
            page.bind(QString::fromLatin1(process), QStringLiteral("Berlin"));
        }
        const QList<AppBinding> bindings = page.stored();
        KorvRowList* list = page.list();
        QCOMPARE(list->count(), 4);
        auto* bar = page.find(QStringLiteral("selectionBar"));
        auto* count = bar->findChild<QLabel*>();
        auto* stop = page.find<QAbstractButton>(QStringLiteral("stopSelectedButton"));
        auto* cancel = page.find<QAbstractButton>(QStringLiteral("cancelSelectionButton"));
        QVERIFY(!bar->isVisible());

        tap(list, list->rowRect(0).center());
        QVERIFY(bar->isVisible());
        QCOMPARE(count->text(), QStringLiteral("1 selected"));
        // Keys: Down to the third row, Enter selects it.
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 2);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(count->text(), QStringLiteral("2 selected"));
        // Selected again, a row leaves the selection; a click moves the keys to the row clicked.
        tap(list, list->rowRect(1).center());
        QCOMPARE(count->text(), QStringLiteral("3 selected"));
        QCOMPARE(list->currentRow(), 1);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(page.screen->selection(), (QSet<QString>{bindings[0].id(), bindings[2].id()}));
        QCOMPARE(count->text(), QStringLiteral("2 selected"));

        // The bar's buttons are the page's own, shown inside it.
        for (QAbstractButton* button : {stop, cancel}) {
            QVERIFY(page.screen->isAncestorOf(button));
            QVERIFY(!button->isWindow());
            QCOMPARE(button->window(), &page.window);
            QVERIFY(button->isVisible());
            const QRect inPage(button->mapTo(page.screen, QPoint()), button->size());
            QVERIFY(page.screen->rect().contains(inPage));
        }
        tap(stop);
        QTRY_COMPARE(page.changes, 1);
        QVERIFY(page.screen->selection().isEmpty());
        QVERIFY(!bar->isVisible());
        QCOMPARE(page.stored().size(), 4);
        QList<bool> enabled;
        for (const AppBinding& binding : page.stored()) {
            enabled << binding.enabled();
        }
        QCOMPARE(enabled, (QList<bool>{false, true, false, true}));
        QVERIFY(page.find(QStringLiteral("stopAllButton"))->isVisible());

        // "Cancel" empties the selection and changes nothing.
        tap(list, list->rowRect(1).center());
        QCOMPARE(count->text(), QStringLiteral("1 selected"));
        tap(cancel);
        QVERIFY(!bar->isVisible());
        QVERIFY(page.screen->selection().isEmpty());
        QTest::qWait(0);
        QCOMPARE(page.changes, 1);
        QVERIFY(page.stored()[1].enabled());
    }

    // Removing a selected binding, by its button or by Delete, drops it from the count.
    void removingDropsFromTheSelection_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("remove button") << false;
        QTest::newRow("delete key") << true;
    }
    void removingDropsFromTheSelection()
    {
        QFETCH(bool, byKey);
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        for (const char* process : {"a.exe", "b.exe", "c.exe"}) {
            page.bind(QString::fromLatin1(process), QStringLiteral("Berlin"));
        }
        const QList<AppBinding> bindings = page.stored();
        KorvRowList* list = page.list();
        tap(list, list->rowRect(0).center());
        tap(list, list->rowRect(1).center());
        auto* count = page.find(QStringLiteral("selectionBar"))->findChild<QLabel*>();
        QCOMPARE(count->text(), QStringLiteral("2 selected"));
        if (byKey) {
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentRow(0);
            QTest::keyClick(list, Qt::Key_Delete);
        } else {
            tap(list, page.control(0, 2).center());
        }
        QTRY_COMPARE(page.changes, 1);
        QCOMPARE(page.stored().size(), 2);
        QCOMPARE(page.stored().first().id(), bindings[1].id());
        QCOMPARE(page.screen->selection(), QSet<QString>{bindings[1].id()});
        QCOMPARE(count->text(), QStringLiteral("1 selected"));
        QCOMPARE(list->count(), 2);
    }

    // "Stop all" shows while some binding is enabled; the switch brings it back.
    void stopAllAndTheSwitch()
    {
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Berlin"));
        page.bind(QStringLiteral("b.exe"), QStringLiteral("Berlin"));
        auto* stopAll = page.find<QAbstractButton>(QStringLiteral("stopAllButton"));
        QVERIFY(stopAll->isVisible());
        tap(stopAll);
        QTRY_COMPARE(page.changes, 1);
        for (const AppBinding& binding : page.stored()) {
            QVERIFY(!binding.enabled());
        }
        QCOMPARE(page.stored().size(), 2);
        QVERIFY(!stopAll->isVisible());

        tap(page.list(), page.control(1, 1).center());
        QTRY_COMPARE(page.changes, 2);
        QVERIFY(!page.stored()[0].enabled());
        QVERIFY(page.stored()[1].enabled());
        QVERIFY(stopAll->isVisible());
        // A switch tap is not a row tap.
        QVERIFY(page.screen->selection().isEmpty());
    }

    // Tab walks the page top to bottom, each stop ringed; the list's row buttons are its own stops inside it.
    void tabWalk()
    {
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Berlin"));
        page.find(QStringLiteral("backButton"))->setFocus(Qt::TabFocusReason);
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(page.window, &unseen);
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        // The list is a stop for its row, then for "Change location", the switch and "Remove".
        QCOMPARE(korvtest::stopNames(walked),
                 (QStringList{"backButton", "stopAllButton", "bindingList", "bindingList", "bindingList", "bindingList",
                              "bindButton"}));
        QCOMPARE(korvtest::ringless(page.window, walked), QStringList());
    }

    // By keys alone: with a row current, Right or Tab reaches "Change location", the switch and "Remove", and
    // Enter or Space presses them; none of them selects the row. The ring shows for the keyboard only.
    void keysReachTheRowsControls()
    {
        TunnelsPage page([](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Berlin"), QStringLiteral("Paris")}));
        });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Berlin"));
        page.bind(QStringLiteral("b.exe"), QStringLiteral("Berlin"));
        KorvRowList* list = page.list();
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->showsFocus());
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Right);
        QCOMPARE(list->currentButton(), 0);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        auto* title = page.sheet(QStringLiteral("serverPicker"))->findChild<QLabel*>(QStringLiteral("sheetTitle"));
        QCOMPARE(title->text(), QStringLiteral("Where should b.exe come out?"));
        page.chooseTileByKeys(QStringLiteral("serverList"), QStringLiteral("Paris"));
        QTRY_COMPARE(page.changes, 1);
        QCOMPARE(page.stored()[1].serverUid(), page.server(QStringLiteral("Paris")).uid());
        // The closed sheet hands the focus back to the button that opened it, ring and all.
        QTRY_VERIFY(!page.overlay());
        QTRY_VERIFY(list->hasFocus());
        QVERIFY(list->showsFocus());
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(list->currentButton(), 0);

        QTest::keyClick(list, Qt::Key_Tab);
        QCOMPARE(list->currentButton(), 1);
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_COMPARE(page.changes, 2);
        QVERIFY(!page.stored()[1].enabled());
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(page.changes, 3);
        QVERIFY(page.stored()[1].enabled());
        QVERIFY(page.stored()[0].enabled());

        // Tab past "Remove" leaves the list; Shift+Tab comes back at it, and Enter removes the binding.
        QTest::keyClick(list, Qt::Key_Tab);
        QCOMPARE(list->currentButton(), 2);
        QTest::keyClick(list, Qt::Key_Tab);
        QVERIFY(page.find(QStringLiteral("bindButton"))->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentButton(), 2);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(page.changes, 4);
        QCOMPARE(page.stored().size(), 1);
        QCOMPARE(page.stored().first().process(), QStringLiteral("a.exe"));
        QVERIFY(page.screen->selection().isEmpty());

        // A click takes the ring away, a key brings it back.
        tap(list, list->rowRect(0).center());
        QCOMPARE(page.screen->selection().size(), 1);
        QVERIFY(list->hasFocus());
        QVERIFY(!list->showsFocus());
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(page.screen->selection().isEmpty());
        QVERIFY(list->showsFocus());
    }

    // Connected, a switched binding restarts the core with its route.
    void connectedChangeReconnects()
    {
        TunnelsPage page([](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Oslo"), QStringLiteral("Rome")}));
        });
        page.bind(QStringLiteral("chat.exe"), QStringLiteral("Rome"));
        page.fixture.run(page.fixture.state().stopAllBindings());
        AppState& state = page.fixture.state();
        page.fixture.run(state.connect(page.server(QStringLiteral("Oslo"))));
        QVERIFY2(!state.connectionError(), qPrintable(state.connectionError().value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::connected, connectWait);
        const std::optional<qint64> before = AppStateFixture::corePid();
        QVERIFY(before);
        QTRY_VERIFY(!page.screen->bindings().first().enabled());

        tap(page.list(), page.control(0, 1).center());
        QTRY_VERIFY(page.screen->bindings().first().enabled());
        QTRY_COMPARE_WITH_TIMEOUT(page.changes, 1, connectWait);
        QTRY_VERIFY_WITH_TIMEOUT(AppStateFixture::corePid() && AppStateFixture::corePid() != before, connectWait);
        QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::connected, connectWait);
        QCOMPARE(state.activeServer()->displayName(), QStringLiteral("Oslo"));
        QCOMPARE(state.engineOptions().appRoutes.size(), 1);
        QVERIFY(page.find(QStringLiteral("stopAllButton"))->isVisible());
        page.fixture.run(state.disconnect());
    }

    // A binding whose location went away stays listed with the note; its switch does nothing, "Change location"
    // repairs it. With no locations at all the bind button is disabled.
    void goneLocation()
    {
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Berlin"));
        QCOMPARE(page.subtitles(), QStringList{QStringLiteral("→ Berlin")});
        QStringList sources;
        for (const LocationSource& source : page.fixture.state().registry().sources()) {
            sources << source.id();
        }
        page.fixture.run(page.fixture.state().removeSources(sources));
        QTRY_VERIFY(page.fixture.state().servers().isEmpty());
        QTRY_COMPARE(page.subtitles(), QStringList{QStringLiteral("Location no longer available — pick another")});
        QCOMPARE(page.list()->count(), 1);
        QVERIFY(!page.find(QStringLiteral("bindButton"))->isEnabled());
        QVERIFY(!page.screen->serverFor(page.stored().first()));

        tap(page.list(), page.control(0, 1).center());
        QTest::qWait(0);
        QCOMPARE(page.changes, 0);
        QVERIFY(page.stored().first().enabled());
        QVERIFY(page.screen->selection().isEmpty());

        page.fixture.importLinks(servers(page.fixture, {QStringLiteral("Lisbon")}));
        QTRY_VERIFY(page.find(QStringLiteral("bindButton"))->isEnabled());
        QCOMPARE(page.subtitles(), QStringList{QStringLiteral("Location no longer available — pick another")});
        tap(page.list(), page.control(0, 0).center());
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        auto* title = page.sheet(QStringLiteral("serverPicker"))->findChild<QLabel*>(QStringLiteral("sheetTitle"));
        QCOMPARE(title->text(), QStringLiteral("Where should a.exe come out?"));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Lisbon"));
        QTRY_COMPARE(page.changes, 1);
        QCOMPARE(page.stored().first().serverUid(), page.server(QStringLiteral("Lisbon")).uid());
        QVERIFY(page.stored().first().enabled());
        QCOMPARE(page.stored().first().displayLabel(), QStringLiteral("a.exe"));
        QTRY_COMPARE(page.subtitles(), QStringList{QStringLiteral("→ Lisbon")});
    }

    // The locations change before their notification arrives: a tap in between acts on the list as it is now.
    void tapBeforeTheLocationsNotification()
    {
        TunnelsPage page(
            [](AppStateFixture& fixture) { fixture.importLinks(servers(fixture, {QStringLiteral("Berlin")})); });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Berlin"));
        page.fixture.run(page.fixture.state().stopAllBindings());
        QTRY_VERIFY(!page.screen->bindings().first().enabled());
        const int changesBefore = page.changes;
        QStringList sources;
        for (const LocationSource& source : page.fixture.state().registry().sources()) {
            sources << source.id();
        }
        QCoro::Task<> removing = page.fixture.state().removeSources(sources);
        QVERIFY(page.fixture.state().servers().isEmpty());
        QVERIFY(!page.screen->serverFor(page.stored().first()));
        // The switch of a binding whose location is gone does nothing.
        tap(page.list(), page.control(0, 1).center());
        page.fixture.run(std::move(removing));
        QTRY_COMPARE(page.subtitles(), QStringList{QStringLiteral("Location no longer available — pick another")});
        QTest::qWait(0);
        QCOMPARE(page.changes, changesBefore);
        QVERIFY(!page.stored().first().enabled());
    }

    // Moving a binding to the location it has is allowed and still tells the settings page.
    void moveToTheSameLocation()
    {
        TunnelsPage page([](AppStateFixture& fixture) {
            fixture.importLinks(servers(fixture, {QStringLiteral("Berlin"), QStringLiteral("Paris")}));
        });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("Paris"));
        const AppBinding before = page.stored().first();
        tap(page.list(), page.control(0, 0).center());
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        page.tapTile(QStringLiteral("serverList"), QStringLiteral("Paris"));
        QTRY_COMPARE(page.changes, 1);
        QCOMPARE(page.stored().first().serverUid(), before.serverUid());
        QCOMPARE(page.stored().first().id(), before.id());
    }

    // The location picker's search field from 7 locations on; a query narrows the tiles.
    void locationSearch_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("six, no field") << 6 << "" << QStringList{};
        QTest::newRow("seven, everything")
            << 7 << "" << QStringList{"City 1", "City 2", "City 3", "City 4", "City 5", "City 6", "City 7"};
        QTest::newRow("seven, by name") << 7 << " CITY 3 " << QStringList{"City 3"};
        QTest::newRow("seven, no match") << 7 << "nowhere" << QStringList{};
    }
    void locationSearch()
    {
        QFETCH(int, count);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        TunnelsPage page([count](AppStateFixture& fixture) {
            QStringList names;
            for (int i = 1; i <= count; ++i) {
                names << QStringLiteral("City %1").arg(i);
            }
            fixture.importLinks(servers(fixture, names));
        });
        page.bind(QStringLiteral("a.exe"), QStringLiteral("City 1"));
        tap(page.list(), page.control(0, 0).center());
        QTRY_VERIFY(page.sheet(QStringLiteral("serverPicker")));
        auto* search = qobject_cast<QLineEdit*>(page.sheet(QStringLiteral("serverSearch")));
        QCOMPARE(search != nullptr, count > 6);
        if (search) {
            QCOMPARE(search->placeholderText(), QStringLiteral("Search locations"));
            QTest::keyClicks(search, query);
            QCOMPARE(tileTitles(page.sheetList(QStringLiteral("serverList"))), shown);
        } else {
            QCOMPARE(page.sheetList(QStringLiteral("serverList"))->model()->rowCount(), count);
        }
        page.overlay()->dismiss();
        QTRY_VERIFY(!page.overlay());
    }

    // A query matches the name, the place, the country code or part of the address.
    void serverKeys_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("country code") << "de" << QList<int>{0};
        QTest::newRow("upper-case country") << " FR " << QList<int>{1};
        QTest::newRow("part of an address") << "203.0." << QList<int>{1};
        QTest::newRow("place") << "bavaria" << QList<int>{0};
        QTest::newRow("empty") << "" << QList<int>{0, 1};
        QTest::newRow("none") << "xyz" << QList<int>{};
    }
    void serverKeys()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, rows);
        const QStringList keys{
            AppTunnelPickers::serverKey(ServerConfig(
                {.uid = "1", .name = "Munich", .region = "Bavaria", .country = "DE", .address = "198.51.100.7"})),
            AppTunnelPickers::serverKey(
                ServerConfig({.uid = "2", .name = "Lyon", .country = "FR", .address = "203.0.113.9"}))};
        QCOMPARE(AppTunnelPickers::matching(keys, query), rows);
    }
};

const korvtest::SuiteRegistration testAppTunnelsScreenSuite{
    "test_app_tunnels_screen", korvtest::run<TestAppTunnelsScreen, korvtest::AppKind::widgets>};

#include "test_app_tunnels_screen.moc"
