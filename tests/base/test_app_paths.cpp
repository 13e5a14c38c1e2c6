#include <QDir>
#include <QTest>

#include "base/app_paths.h"
#include "suite_registry.h"
#include "test_main.h"

class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AppPaths::clearOverride(); }
    void followsTheUsersHome();
    void overrideWins();
};

void TestAppPaths::followsTheUsersHome()
{
    // The suite's own HOME and XDG folders, set before the application object existed.
    const QString home = qEnvironmentVariable("HOME");
    QVERIFY(AppPaths::appDataDir().startsWith(home));
    QVERIFY(AppPaths::supportDir().startsWith(home));
    QVERIFY(AppPaths::appDataDir().endsWith(QStringLiteral("/Korvandish")));
    QCOMPARE(AppPaths::logsDir(), QDir(AppPaths::supportDir()).filePath(QStringLiteral("logs")));
}

void TestAppPaths::overrideWins()
{
    AppPaths::override({.appData = "/x/data", .support = "/x/support", .logs = "/x/logs"});
    QCOMPARE(AppPaths::appDataDir(), QStringLiteral("/x/data"));
    QCOMPARE(AppPaths::supportPath(QStringLiteral("tunnel.session")),
             QDir::toNativeSeparators(QStringLiteral("/x/support/tunnel.session")));
    AppPaths::clearOverride();
    QVERIFY(AppPaths::supportDir().startsWith(qEnvironmentVariable("HOME")));
}

const korvtest::SuiteRegistration testAppPathsSuite{"test_app_paths", korvtest::run<TestAppPaths>};

#include "test_app_paths.moc"
