/*
 * Calls DesktopNotifier directly and checks what reaches a notification server on a private bus,
 * without a tunnel or application state. The plug-in is the D-Bus one, in some tests wrapped in a
 * counter that shows whether the notifier posted and under which identifiers. The server's mode
 * makes it answer, fail or stay silent, which separates a failed setup from a single failed post.
 * Each test starts the server it needs first, then initializes the notifier, then posts.
 */
#include <memory>

#include <QDBusConnection>
#include <QTest>

#include "notification_server.h"
#include "notifications_plugin.h"
#include "run_task.h"
#include "services/desktop_notifier.h"
#include "suite_registry.h"
#include "test_main.h"

using korvtest::NotificationServer;
using namespace std::chrono_literals;

namespace {

// Counts the posts that reach the real plug-in.
class CountingNotifications final : public Notifications
{
public:
    explicit CountingNotifications(Notifications& real)
        : m_real(real)
    { }

    QCoro::Task<std::optional<QString>> setup(const QString& appName, bool createShortcutIfMissing) override
    {
        // Passed on unchanged, so a failing setup reaches the notifier exactly as the wrapped
        // plug-in reports it.
        return m_real.setup(appName, createShortcutIfMissing);
    }
    QCoro::Task<std::optional<QString>> show(const QString& id, const QString& title, const QString& body,
                                             bool silent) override
    {
        // Recorded before the call is forwarded, so a post counts even if the server then refuses
        // it.
        ids.append(id);
        return m_real.show(id, title, body, silent);
    }

    QStringList ids;

private:
    // Not owned: the wrapped plug-in must outlive this object, which is why the tests create it
    // first.
    Notifications& m_real;
};

} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void postsTheTexts_data();
    void postsTheTexts();
    void failedSetupPostsNothing_data();
    void failedSetupPostsNothing();
    void withoutPluginPostsNothing();
    void failedPostIsPrinted();

private:
    // Role and round together, for example "server-1". cleanup builds the same names again to
    // disconnect, so m_round may change only in init.
    QString busName(const char* role) const { return QStringLiteral("%1-%2").arg(role).arg(m_round); }
    // Tests that expect a failure pass a short timeout, so that a silent service does not hold
    // them for the default 5 seconds.
    std::unique_ptr<DbusNotifications> plugin(std::chrono::milliseconds callTimeout = 5s);

    korvtest::PrivateBus m_bus;
    std::unique_ptr<NotificationServer> m_server;
    int m_round = 0;
};

void TestDesktopNotifier::initTestCase()
{
    const auto failure = m_bus.start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

void TestDesktopNotifier::init()
{
    ++m_round;
    m_server = std::make_unique<NotificationServer>();
}

void TestDesktopNotifier::cleanup()
{
    // The notifier lets go of its plug-in before the connections are closed and the server is
    // destroyed.
    DesktopNotifier::reset();
    QDBusConnection::disconnectFromBus(busName("server"));
    QDBusConnection::disconnectFromBus(busName("client"));
    m_server.reset();
}

std::unique_ptr<DbusNotifications> TestDesktopNotifier::plugin(std::chrono::milliseconds callTimeout)
{
    return std::make_unique<DbusNotifications>(QDBusConnection::connectToBus(m_bus.address(), busName("client")),
                                               DbusNotifications::Options{.callTimeout = callTimeout});
}

namespace {

// One notifier call by name, with its text argument (none when empty).
void post(const QString& kind, const QString& text)
{
    // Only the "disconnected" kind uses this optional: there an empty text stands for no known
    // server. The other kinds pass the text as it is.
    const std::optional<QString> given = text.isEmpty() ? std::nullopt : std::optional(text);
    if (kind == "connected") {
        DesktopNotifier::connected(text);
    } else if (kind == "dropped") {
        // Here the text is the reason. The server name is given as well, but the expected notice
        // shows only the reason.
        DesktopNotifier::disconnected(text, QStringLiteral("Berlin"));
    } else if (kind == "disconnected") {
        DesktopNotifier::disconnected(std::nullopt, given);
    } else {
        DesktopNotifier::failed(text);
    }
}

} // namespace

void TestDesktopNotifier::postsTheTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    // Tags, an ampersand, quotes and a line break must reach the server as written, neither
    // escaped nor removed.
    const QString markup = QStringLiteral("<b>core</b> & \"exit\"\nline two");
    // 10 * 1024 = 10240 characters, expected in full: a long reason is not shortened on the way.
    const QString huge(10 * 1024, QLatin1Char('x'));
    QTest::newRow("connected") << "connected"
                               << "Berlin 2"
                               << "Connected"
                               << "Traffic is going through Berlin 2.";
    QTest::newRow("dropped") << "dropped" << markup << "Tunnel dropped" << markup;
    QTest::newRow("dropped, long reason") << "dropped" << huge << "Tunnel dropped" << huge;
    // A server name may itself contain %1. It has to appear literally, which fails if the finished
    // text goes through another arg() call.
    QTest::newRow("disconnected from a server") << "disconnected"
                                                << "Tokyo %1"
                                                << "Disconnected"
                                                << "Your traffic is no longer going through Tokyo %1.";
    // The empty text becomes nullopt in post, and the sentence then says "the tunnel" in place of
    // a name.
    QTest::newRow("disconnected") << "disconnected"
                                  << ""
                                  << "Disconnected"
                                  << "Your traffic is no longer going through the tunnel.";
    QTest::newRow("failed") << "failed" << markup << "Could not connect" << markup;
}

void TestDesktopNotifier::postsTheTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, body);
    // Must precede initialize, which needs a service that answers.
    m_server->serve(m_bus.address(), busName("server"));
    const auto real = plugin();
    CountingNotifications counting(*real);
    korvtest::runTask(DesktopNotifier::initialize(&counting));
    QVERIFY(DesktopNotifier::initialized());

    post(kind, text);
    QTRY_COMPARE(m_server->notified.size(), 1);
    const QVariantList call = m_server->notified.constFirst();
    QCOMPARE(call[0].toString(), QStringLiteral("Korvandish"));
    QCOMPARE(call[3].toString(), title);
    QCOMPARE(call[4].toString(), body);
    // Position 6 holds the hints. A missing hint would give an invalid QVariant, which differs
    // from false, so this also requires the hint to be present.
    QCOMPARE(call[6].toMap().value(QStringLiteral("suppress-sound")), QVariant(false));
    // Each post under a fresh identifier.
    post(kind, text);
    QTRY_COMPARE(m_server->notified.size(), 2);
    QCOMPARE(counting.ids.size(), 2);
    QVERIFY(!counting.ids[0].isEmpty());
    // Same kind and text twice, yet two identifiers: with a reused one, the second notice could
    // replace the first.
    QVERIFY(counting.ids[0] != counting.ids[1]);
}

void TestDesktopNotifier::failedSetupPostsNothing_data()
{
    QTest::addColumn<bool>("served");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("printed");
    // The mode is irrelevant in this row, since no server is started.
    QTest::newRow("no service") << false << 0
                                << "notifications unavailable: No notification service runs on this desktop.";
    QTest::newRow("service fails") << true << int(NotificationServer::Mode::fail)
                                   << "notifications unavailable: The notification service failed: Do not disturb.";
    QTest::newRow("service silent") << true << int(NotificationServer::Mode::silent)
                                    << "notifications unavailable: The notification service did not answer in time.";
}

void TestDesktopNotifier::failedSetupPostsNothing()
{
    QFETCH(bool, served);
    QFETCH(int, mode);
    QFETCH(QString, printed);
    // Set before the notifier is initialized, because it is the setup call that has to fail.
    m_server->mode = NotificationServer::Mode(mode);
    if (served) {
        m_server->serve(m_bus.address(), busName("server"));
    }
    const auto real = plugin(300ms);
    CountingNotifications counting(*real);
    // Has to be registered before the warning is printed. Qt Test also fails the test if the
    // message never comes, so this checks the text too.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(printed));
    korvtest::runTask(DesktopNotifier::initialize(&counting));
    QVERIFY(!DesktopNotifier::initialized());

    // From here on a running server would answer again, so the silence below comes from the failed
    // setup and not from the service.
    m_server->mode = NotificationServer::Mode::answer;
    DesktopNotifier::connected("Berlin");
    DesktopNotifier::disconnected(QStringLiteral("The core stopped."), "Berlin");
    DesktopNotifier::failed(QStringLiteral("No route."));
    QVERIFY(counting.ids.isEmpty());
}

void TestDesktopNotifier::withoutPluginPostsNothing()
{
    QTest::ignoreMessage(QtWarningMsg, "notifications unavailable: The program was started without notifications.");
    // A null plug-in is a permitted argument. It leaves the notifier uninitialized, and the later
    // call must then do nothing.
    korvtest::runTask(DesktopNotifier::initialize(nullptr));
    QVERIFY(!DesktopNotifier::initialized());
    DesktopNotifier::connected("Berlin");
}

void TestDesktopNotifier::failedPostIsPrinted()
{
    m_server->serve(m_bus.address(), busName("server"));
    const auto real = plugin(300ms);
    korvtest::runTask(DesktopNotifier::initialize(real.get()));
    QVERIFY(DesktopNotifier::initialized());
    // Switched only after a successful setup, so the failure hits the post alone.
    m_server->mode = NotificationServer::Mode::fail;
    QTest::ignoreMessage(QtWarningMsg, "notification failed: The notification service failed: Do not disturb.");
    DesktopNotifier::connected("Berlin");
    // The server records the call even when it answers with an error, so the failed post counts as
    // the first of the two.
    QTRY_COMPARE(m_server->notified.size(), 1);
    // Failing to post changes nothing: the next one goes out.
    m_server->mode = NotificationServer::Mode::answer;
    DesktopNotifier::connected("Oslo");
    QTRY_COMPARE(m_server->notified.size(), 2);
}

const korvtest::SuiteRegistration testDesktopNotifierSuite{"test_desktop_notifier", korvtest::run<TestDesktopNotifier>};

#include "test_desktop_notifier.moc"
