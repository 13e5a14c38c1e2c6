#include <QDesktopServices>
#include <QFile>
#include <QTest>

#include "app_state_fixture.h"
#include "home_support.h"
#include "host_recorders.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widget_input.h"
#include "widgets/elided_label.h"
#include "widgets/frame_clock.h"
#include "widgets/notice_chip.h"
#include "widgets/update_banner.h"

using korvtest::AppStateFixture;
using Answer = korvtest::UpdateFixture::Answer;

namespace {

using korvtest::click;
using korvtest::shown;

// Takes the pages QDesktopServices opens for http, in place of the platform's browser (offscreen has none).
class PageRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList pages;
public slots:
    void open(const QUrl& url) { pages.append(url.toString()); }
};

} // namespace

class TestUpdateBanner : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<korvtest::RecordingHost> m_host;
    std::unique_ptr<korvtest::HomeWindow> m_window;
    UpdateBanner* m_banner = nullptr;
    PageRecorder m_pages;

    AppState& state() { return m_fixture->state(); }

    // Signs in, answers the update check with `answer` and shows a banner.
    void open(Answer answer, bool compact = true, bool withLauncher = true)
    {
        m_fixture->update.setUpdateAnswer(answer);
        QVERIFY(m_fixture->signIn());
        m_fixture->run(state().checkForUpdate());
        m_window = std::make_unique<korvtest::HomeWindow>();
        m_banner = new UpdateBanner(state(), m_host->services(withLauncher), compact, m_window.get());
        m_banner->setGeometry(16, 16, 560, 200);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void initTestCase()
    {
        korvtest::registerAssets();
        korvtest::HttpFixture::trustTestCertificate();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_pages, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_host = std::make_unique<korvtest::RecordingHost>();
        m_pages.pages.clear();
    }
    void cleanup()
    {
        korvtest::settleStore(*m_fixture);
        m_window.reset();
        m_banner = nullptr;
        m_host.reset();
        m_fixture.reset();
    }

    void answers_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("due");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("notNow");
        const QString running = QStringLiteral("You are running 1.0.0.");
        QTest::newRow("none") << Answer::none << false << "" << false << false << false;
        QTest::newRow("installable") << Answer::installable << true << running << true << false << true;
        QTest::newRow("mandatory") << Answer::mandatory << true << running << true << false << false;
        QTest::newRow("notes") << Answer::notes << true << korvtest::UpdateFixture::notesText() << true << false
                               << true;
        QTest::newRow("http") << Answer::http << true << running << false << true << true;
        QTest::newRow("empty url") << Answer::emptyUrl << true << running << false << false << true;
    }
    void answers()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, due);
        QFETCH(QString, body);
        QFETCH(bool, install);
        QFETCH(bool, page);
        QFETCH(bool, notNow);
        open(answer);
        QCOMPARE(m_banner->isVisible(), due);
        if (!due) {
            QCOMPARE(m_banner->heightForWidth(560), 0);
            return;
        }
        QCOMPARE(m_banner->titleText(), QStringLiteral("Version 99.0.0 is available"));
        QCOMPARE(m_banner->bodyText(), body);
        QCOMPARE(shown(m_banner, "downloadRunButton"), install);
        QCOMPARE(shown(m_banner, "openDownloadPageButton"), page);
        QCOMPARE(shown(m_banner, "dismissButton"), notNow);
        QVERIFY(!m_banner->shownProgress());
    }

    void notNowHidesUntilADownloadRuns()
    {
        open(Answer::installable);
        click(m_banner, "dismissButton");
        QVERIFY(state().updateDismissed());
        QTRY_VERIFY(!m_banner->isVisible());
        // Started elsewhere (settings) while dismissed: the banner returns for the download, without "Not now".
        m_fixture->update.setStallAfter(0);
        state().installUpdate();
        QTRY_VERIFY(m_banner->isVisible());
        QCOMPARE(m_banner->titleText(), QStringLiteral("Downloading version 99.0.0…"));
        QCOMPARE(m_banner->shownProgress(), std::optional<double>(0.0));
        QVERIFY(m_banner->progressClock()->state() == QAbstractAnimation::Running);
        QVERIFY(!shown(m_banner, "dismissButton"));
        QVERIFY(!shown(m_banner, "downloadRunButton"));
    }

    void halfDownloadedShowsHalfABar()
    {
        open(Answer::installable);
        m_fixture->update.setStallAfter(m_fixture->update.script().size() / 2);
        click(m_banner, "downloadRunButton");
        QTRY_VERIFY(m_banner->shownProgress() > std::optional<double>(0.0));
        QCOMPARE(*m_banner->shownProgress(),
                 double(m_fixture->update.script().size() / 2) / double(m_fixture->update.script().size()));
        // The moving bar only runs while nothing is known.
        QCOMPARE(m_banner->progressClock()->state(), QAbstractAnimation::Stopped);
        // A second tap is no second download.
        QVERIFY(!shown(m_banner, "downloadRunButton"));
        QVERIFY(m_host->endCodes.isEmpty());
    }

    void installRunsTheInstallerAndEnds()
    {
        open(Answer::installable);
        QVERIFY(!QFile::exists(m_fixture->markerPath()));
        click(m_banner, "downloadRunButton");
        QTRY_COMPARE(m_host->endCodes, QList<int>{0});
        QTRY_VERIFY(QFile::exists(m_fixture->markerPath()));
        QCOMPARE(m_fixture->update.https.requestsTo("/korvandish-setup.sh").size(), 1);
    }

    void failedDownloadToastsAndOffersAgain()
    {
        open(Answer::installable, false);
        m_fixture->update.setCutShort(true);
        click(m_banner, "downloadRunButton");
        QTRY_VERIFY(state().updateError().has_value());
        QTRY_COMPARE(korvtest::toastText(*m_window), *state().updateError());
        QTRY_COMPARE(m_banner->bodyText(), *state().updateError());
        QVERIFY(shown(m_banner, "downloadRunButton"));
        QVERIFY(!m_banner->shownProgress());
        QVERIFY(m_host->endCodes.isEmpty());
        QVERIFY(!QFile::exists(m_fixture->markerPath()));
    }

    void openDownloadPage_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http page") << QByteArray("{\"latest\":\"99.0.0\",\"url\":\"http://dl.example/get\"}") << true
                                   << true;
        QTest::newRow("no launcher") << QByteArray("{\"latest\":\"99.0.0\",\"url\":\"http://dl.example/get\"}") << false
                                     << false;
        QTest::newRow("javascript") << QByteArray("{\"latest\":\"99.0.0\",\"url\":\"javascript:x\"}") << true << false;
        QTest::newRow("file") << QByteArray("{\"latest\":\"99.0.0\",\"url\":\"file:///etc/passwd\"}") << true << false;
        QTest::newRow("relative") << QByteArray("{\"latest\":\"99.0.0\",\"url\":\"/get/setup.exe\"}") << true << false;
    }
    void openDownloadPage()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, launcher);
        QFETCH(bool, opens);
        open(Answer::none, true, launcher);
        m_fixture->panel.setUpdateAnswer(answer);
        m_fixture->run(state().checkForUpdate());
        QTRY_VERIFY(m_banner->isVisible());
        QVERIFY(shown(m_banner, "openDownloadPageButton"));
        click(m_banner, "openDownloadPageButton");
        if (opens) {
            QCOMPARE(m_pages.pages, QStringList{QStringLiteral("http://dl.example/get")});
            QCOMPARE(korvtest::toastText(*m_window), QString());
        } else {
            QCOMPARE(korvtest::toastText(*m_window), QStringLiteral("Could not open the download page."));
            QVERIFY(m_pages.pages.isEmpty());
        }
    }

    void outsideTextsStayLiteralAndBounded()
    {
        open(Answer::none);
        const QString notes = QStringLiteral("<img src=x><b>bold</b>\u0007 ") + QString(10000, QLatin1Char('n'));
        const korvtest::PanelFixture::Json body = {{"latest", "<b>9</b>"}, {"url", ""}, {"notes", notes.toStdString()}};
        m_fixture->panel.setUpdateAnswer(QByteArray::fromStdString(body.dump()));
        m_fixture->run(state().checkForUpdate());
        QTRY_VERIFY(m_banner->isVisible());
        QCOMPARE(m_banner->titleText(), QStringLiteral("Version <b>9</b> is available"));
        auto* text = m_banner->findChild<ElidedLabel*>(QStringLiteral("noticeBody"));
        QVERIFY(text->shownLines().size() <= 4);
        QVERIFY(text->shownLines().first().startsWith(QStringLiteral("<img src=x>")));
        m_banner->setCompact(false);
        QVERIFY(text->shownLines().size() <= 6);
        QVERIFY(m_banner->heightForWidth(560) < 200);
    }
};

const korvtest::SuiteRegistration testUpdateBannerSuite{"test_update_banner",
                                                        korvtest::run<TestUpdateBanner, korvtest::AppKind::widgets>};

#include "test_update_banner.moc"
