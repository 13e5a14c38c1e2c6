// The test build's bundle as a user starts it, under a private X server with a window manager: the window comes
// at its size and place, a second start hands over, a close quits with 0, and a store that cannot open still
// shows a window that says why. Every exit is checked for 0: the bundle is sanitized, and a report changes it.
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "base/app_paths.h"
#include "bundle_runs.h"
#include "services/single_instance.h"
#include "suite_registry.h"
#include "test_main.h"
#include "x_session.h"

using korvtest::BundleRuns;
using korvtest::XSession;

namespace {

constexpr int startLimitMs = BundleRuns::startLimitMs;

} // namespace

class TestAppBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_x = std::make_unique<XSession>(XSession::Options{});
        QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
        m_runs = std::make_unique<BundleRuns>(*m_x);
        QVERIFY(QFile::exists(BundleRuns::program()));
        QVERIFY(QFile::exists(QDir(KORV_BUNDLE_DIR).filePath(QStringLiteral("data/libapp.so"))));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_runs->clear(); }

    void opensAtItsSizeAndQuitsWithZero()
    {
        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());
        const QString info = m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        QVERIFY2(info.contains("Width: 1020") && info.contains("Height: 700"), qPrintable(info));
        // Centred on the 1920 × 1080 screen.
        QVERIFY2(info.contains("Absolute upper-left X:  450") && info.contains("Absolute upper-left Y:  190"),
                 qPrintable(info));

        m_runs->close(id);
        QVERIFY(first.waitForFinished(startLimitMs));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().right(4000).constData());
    }

    void aSecondStartHandsOverAndEnds()
    {
        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(BundleRuns::answersInTime(runEndpoint()), startLimitMs);
        QProcess& second = start();
        QVERIFY(second.waitForFinished(startLimitMs));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().right(4000).constData());
        QCOMPARE(first.state(), QProcess::Running);
        // The second one mapped nothing of its own.
        QCOMPARE(windows().size(), 1);

        m_runs->close(id);
        QVERIFY(first.waitForFinished(startLimitMs));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().right(4000).constData());
    }

    void aStoreThatCannotOpenStillShowsWhy()
    {
        // A plain file where the settings folder goes.
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral(".config")));
        QFile blocker(QDir(m_home->path()).filePath(QStringLiteral(".config/Korvandish")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());
        m_runs->close(id);
        QVERIFY(first.waitForFinished(startLimitMs));
        const QByteArray errors = first.readAllStandardError();
        QVERIFY2(first.exitCode() == 0, errors.right(4000).constData());
        QVERIFY2(errors.contains("start failed:"), errors.right(4000).constData());
    }

    // Before the shell (sign-in, the start failure) the window has its title bar too: a drag on it moves the
    // window, its buttons minimise and close it, as the window manager sees.
    void theTitleBarMovesMinimisesAndClosesBeforeTheShell_data()
    {
        QTest::addColumn<bool>("storeBlocked");
        QTest::newRow("sign-in") << false;
        QTest::newRow("start failure") << true;
    }
    void theTitleBarMovesMinimisesAndClosesBeforeTheShell()
    {
        QFETCH(bool, storeBlocked);
        if (storeBlocked) {
            QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral(".config")));
            QFile blocker(QDir(m_home->path()).filePath(QStringLiteral(".config/Korvandish")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QProcess& run = start();
        const QString id = waitForWindow(run);
        QVERIFY(!id.isEmpty());
        const QPoint origin = windowOrigin(id);
        QCOMPARE(origin, QPoint(450, 190));

        // A drag on the move area. The first frames of the sanitized bundle hold its loop for a while, and the
        // sign-in page may replace the splash under the pointer: the drag is tried again until the window follows.
        const QPoint grip = origin + QPoint(400, 20);
        const auto at = [](const QPoint& point) {
            return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
        };
        const bool moved = QTest::qWaitFor(
            [&] {
                pointer(at(grip) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
                pointer(at(grip + QPoint(30, 20)));
                pointer(at(grip + QPoint(100, 60)));
                const bool followed = QTest::qWaitFor([&] { return windowOrigin(id) != origin; }, 1500);
                pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
                return followed;
            },
            startLimitMs);
        QVERIFY(moved);
        const QPoint placed = windowOrigin(id);

        // Minimise, the first of the three buttons at the right edge; the window manager then shows it again.
        m_runs->click(placed + QPoint(1020 - 3 * 46 + 23, 20), 1);
        QTRY_VERIFY_WITH_TIMEOUT(iconic(id), 10000);
        m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-a"), id});
        QTRY_VERIFY_WITH_TIMEOUT(!iconic(id) && windows().contains(id), 10000);

        // Close ends the program with 0.
        m_runs->click(windowOrigin(id) + QPoint(1020 - 23, 20), 1);
        QVERIFY(BundleRuns::endsWithZero(run));
    }

private:
    // Where the window's client area sits on the screen.
    QPoint windowOrigin(const QString& id) const
    {
        const QString info = m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
        const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
        const QRegularExpressionMatch mx = x.match(info);
        const QRegularExpressionMatch my = y.match(info);
        return mx.hasMatch() && my.hasMatch() ? QPoint(mx.captured(1).toInt(), my.captured(1).toInt()) : QPoint();
    }
    bool iconic(const QString& id) const
    {
        return m_x->tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")})
            .contains(QStringLiteral("Iconic"));
    }
    void pointer(const QStringList& arguments) const { m_x->tool(QStringLiteral("xdotool"), arguments); }

    QProcess& start()
    {
        const QDir home(m_home->path());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        return m_runs->start(environment);
    }
    // Where a run in this home listens; the suite's own folders are elsewhere.
    QString runEndpoint() const
    {
        AppPaths::override({.appData = QDir(m_home->path()).filePath(QStringLiteral(".config/Korvandish")),
                            .support = {},
                            .logs = {}});
        const QString endpoint = SingleInstance::endpointName();
        AppPaths::clearOverride();
        return endpoint;
    }
    QStringList windows() const { return m_runs->windows(); }
    QString waitForWindow(QProcess& process) const { return m_runs->waitForWindow(process); }

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<BundleRuns> m_runs;
    std::unique_ptr<QTemporaryDir> m_home;
};

const korvtest::SuiteRegistration testAppBundleSuite{"test_app_bundle", korvtest::run<TestAppBundle>};

#include "test_app_bundle.moc"
