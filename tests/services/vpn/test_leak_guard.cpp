/*
 * Runs the leak checks against loopback ports and a scripted name lookup, so that verdicts can be
 * provoked without an outside network. Targets hands out ports that accept, refuse or stall,
 * FakeLookup decides how a lookup ends, and loopbackSettings() builds the settings that a test
 * then adjusts. Those settings hold callbacks into the fake, and the ports belong to Targets, so
 * both must stay alive until the task has finished. The timezone comparison, the exit comparison
 * and the offset text are also tested directly from data tables.
 */
#include <chrono>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "free_port.h"
#include "run_task.h"
#include "services/vpn/leak_guard.h"
#include "services/vpn/timezone_guard.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(GuardState)

namespace {

// A loopback port whose accept queue is full: a connection attempt gets no answer at all, as with a
// dropped packet, so only the probe's own limit ends it.
class StalledPort
{
public:
    StalledPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The address was zeroed, so port 0 is bound and the kernel picks a free one;
        // getsockname() then writes the real port back into the same structure, which the fillers
        // below connect to.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            qFatal("stalled port: cannot listen");
        }
        m_port = ntohs(address.sin_port);
        // Fill the queue; nothing ever accepts.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because the connection that no longer fits in the queue would
            // otherwise hang the constructor. Linux lets a backlog of 0 hold one finished
            // connection, so the first filler takes that place and the second is left waiting.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(filler);
        }
    }
    ~StalledPort()
    {
        for (const int filler : m_fillers) {
            ::close(filler);
        }
        ::close(m_listener);
    }
    // A copy would close the same descriptors a second time. This also makes Targets impossible to
    // copy or move, which its signal handlers need because they capture its address.
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// The targets a probe row names: a listener on IPv4 or IPv6 loopback, a closed port, or a stalled one.
class Targets
{
public:
    // Every call for "v4" or "v6" opens a new listener, while all "stalled" targets share one
    // port. Any other word, "closed" in the tables, falls through to a port on which nothing here
    // listens.
    LeakTarget make(const QString& kind)
    {
        if (kind == "v4") {
            return listen(QHostAddress::LocalHost, QStringLiteral("127.0.0.1"));
        }
        if (kind == "v6") {
            return listen(QHostAddress::LocalHostIPv6, QStringLiteral("::1"));
        }
        if (kind == "stalled") {
            return {QStringLiteral("127.0.0.1"), m_stalled.port()};
        }
        return {QStringLiteral("127.0.0.1"), korvtest::freePort()};
    }
    int connections() const { return m_connections; }

private:
    LeakTarget listen(const QHostAddress& address, const QString& host)
    {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, 0)) {
            // Without IPv6 loopback this yields a default target instead of a failure, so tests
            // that need an IPv6 peer ask ipv6Loopback() first.
            return {};
        }
        // The handler keeps the raw pointer because the unique_ptr is moved into m_servers below.
        // That move leaves the server itself where it is, so the pointer stays valid.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this, raw = server.get()] {
            // Several connections may be waiting when the signal is handled, so the queue is
            // drained to keep the count exact.
            while (QTcpSocket* socket = raw->nextPendingConnection()) {
                ++m_connections;
                socket->deleteLater();
            }
        });
        const LeakTarget target{host, server->serverPort()};
        m_servers.push_back(std::move(server));
        return target;
    }

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    StalledPort m_stalled;
    int m_connections = 0;
};

// Finds out by really binding an IPv6 loopback port, which is released again when the server goes
// out of scope.
bool ipv6Loopback()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHostIPv6, 0);
}

// A lookup that answers after `delay` with `addresses`, or with an error, or never; records what it saw.
struct FakeLookup
{
    enum class Outcome { addresses, empty, error, never };
    Outcome outcome = Outcome::addresses;
    std::chrono::milliseconds delay{0};
    QStringList hosts{};
    int aborted = 0;
    // Becomes null once the object waiting for the answer is destroyed, which lets answerNow()
    // drop a late answer instead of calling into something that is gone.
    QPointer<QObject> pendingContext{};
    std::function<void(const QHostInfo&)> pendingDone{};

    // Both callbacks capture this object, so it must outlive every check that was given them.
    HostLookup lookup()
    {
        return {.start =
                    [this](const QString& host, QObject* context, std::function<void(const QHostInfo&)> done) {
                        hosts.append(host);
                        // Nothing is scheduled here. The callback is put aside, and the check
                        // waits until answerNow() is called or its own limit runs out.
                        if (outcome == Outcome::never) {
                            pendingContext = context;
                            pendingDone = done;
                            return 7;
                        }
                        // For the empty outcome this stays as constructed: no error and no
                        // addresses, which is a different answer from a failed lookup.
                        QHostInfo info(7);
                        if (outcome == Outcome::addresses) {
                            info.setAddresses({QHostAddress(QStringLiteral("192.0.2.1"))});
                        } else if (outcome == Outcome::error) {
                            info.setError(QHostInfo::HostNotFound);
                        }
                        // Even a delay of 0 goes through the event loop, so the caller has the
                        // lookup id before the answer arrives. Tying the timer to the context
                        // drops the answer if that object is destroyed first.
                        QTimer::singleShot(delay, context, [done, info] { done(info); });
                        return 7;
                    },
                .abort = [this](int) { ++aborted; }};
    }

    // Answers a lookup that was left pending.
    void answerNow()
    {
        QHostInfo info(7);
        info.setAddresses({QHostAddress(QStringLiteral("192.0.2.1"))});
        if (pendingContext) {
            pendingDone(info);
        }
    }
};

// Starts from settings in which the domain is a closed loopback port and both target lists are
// empty, so a test sees connections only to the ports it adds. The fixed offset of 120 minutes
// keeps results independent of the machine's own timezone.
LeakGuardSettings loopbackSettings(FakeLookup& lookup)
{
    LeakGuardSettings settings;
    settings.domain = {QStringLiteral("127.0.0.1"), korvtest::freePort()};
    settings.ipv6Targets = {};
    settings.stunTargets = {};
    settings.lookupLimit = 1500ms;
    settings.connectLimit = 1000ms;
    settings.lookup = lookup.lookup();
    settings.utcOffsetMinutes = [] { return 120; };
    return settings;
}

} // namespace

class TestLeakGuard : public QObject
{
    Q_OBJECT

private slots:
    void dnsProbe_data();
    void dnsProbe();
    void dnsThroughTheSystemResolver();
    void connectionProbes_data();
    void connectionProbes();
    void everyProbeOffOnlyComputesTheExit();
    void probesRunTogether();
    void stalledCheckEndsWithinItsLimits();
    void timezone_data();
    void timezone();
    void exitComparison_data();
    void exitComparison();
    void formatOffset_data();
    void formatOffset();
    void reportConstants();
};

// An answer without addresses counts as a leak, whereas an error or silence proves nothing and
// stays unmeasured. An abort is expected just for the lookup that never answers; the others reply
// after 20 ms, well inside the limit of 1500 ms.
void TestLeakGuard::dnsProbe_data()
{
    QTest::addColumn<FakeLookup::Outcome>("outcome");
    QTest::addColumn<GuardState>("state");
    QTest::addColumn<bool>("aborted");
    QTest::newRow("an address") << FakeLookup::Outcome::addresses << GuardState::verified << false;
    QTest::newRow("empty answer") << FakeLookup::Outcome::empty << GuardState::leaking << false;
    QTest::newRow("lookup failed") << FakeLookup::Outcome::error << GuardState::unmeasured << false;
    QTest::newRow("no answer") << FakeLookup::Outcome::never << GuardState::unmeasured << true;
}

void TestLeakGuard::dnsProbe()
{
    QFETCH(FakeLookup::Outcome, outcome);
    QFETCH(GuardState, state);
    QFETCH(bool, aborted);
    FakeLookup lookup{.outcome = outcome, .delay = 20ms};
    LeakGuardSettings settings = loopbackSettings(lookup);
    settings.domain.host = QStringLiteral("probe.example");
    const LeakReport report = korvtest::runTask(LeakGuard::check({.dns = true}, settings));
    QCOMPARE(report.dns, state);
    // Comparing the whole list also shows that the name was looked up once and not retried.
    QCOMPARE(lookup.hosts, QStringList{"probe.example"});
    QCOMPARE(lookup.aborted, aborted ? 1 : 0);
}

// Swaps the fake for the real resolver, with "localhost" as a name that needs no outside server.
// The limit is raised to 6 s because a system lookup can take longer than the scripted one.
void TestLeakGuard::dnsThroughTheSystemResolver()
{
    FakeLookup unused;
    LeakGuardSettings settings = loopbackSettings(unused);
    settings.lookup = HostLookup::system();
    settings.domain.host = QStringLiteral("localhost");
    settings.lookupLimit = 6s;
    QCOMPARE(korvtest::runTask(LeakGuard::check({.dns = true}, settings)).dns, GuardState::verified);
}

void TestLeakGuard::connectionProbes_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<GuardState>("ipv6");
    QTest::addColumn<GuardState>("webRtc");
    // A STUN port that answers leaks whatever the address family; the IPv6 probe needs an IPv6 peer.
    QTest::newRow("ipv6 peer") << "v6"
                               << "closed" << GuardState::leaking << GuardState::leaking;
    QTest::newRow("ipv6 peer second") << "closed"
                                      << "v6" << GuardState::leaking << GuardState::leaking;
    QTest::newRow("ipv4 peer") << "v4"
                               << "v4" << GuardState::verified << GuardState::leaking;
    QTest::newRow("both closed") << "closed"
                                 << "closed" << GuardState::verified << GuardState::verified;
    // The first target uses up its connection limit without an answer and the second refuses.
    // Neither lets a connection through, so both probes report verified.
    QTest::newRow("stalled then closed") << "stalled"
                                         << "closed" << GuardState::verified << GuardState::verified;
}

void TestLeakGuard::connectionProbes()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(GuardState, ipv6);
    QFETCH(GuardState, webRtc);
    if ((first == "v6" || second == "v6") && !ipv6Loopback()) {
        QSKIP("no IPv6 loopback on this machine");
    }
    Targets targets;
    FakeLookup lookup;
    LeakGuardSettings settings = loopbackSettings(lookup);
    // The two lists are made separately, so the IPv6 and WebRTC probes do not share listeners even
    // when a row gives them the same kinds.
    settings.ipv6Targets = {targets.make(first), targets.make(second)};
    settings.stunTargets = {targets.make(first), targets.make(second)};
    const LeakReport report =
        korvtest::runTask(LeakGuard::check({.ipv6 = true, .webRtc = true, .quic = true}, settings));
    QCOMPARE(report.ipv6, ipv6);
    QCOMPARE(report.webRtc, webRtc);
    // The domain is still the closed port from loopbackSettings(), so the QUIC probe gets no
    // connection and reports enforced. DNS was not requested, so it stays off and the fake must
    // not have been asked.
    QCOMPARE(report.quic, GuardState::enforced);
    QCOMPARE(report.dns, GuardState::off);
    QVERIFY(lookup.hosts.isEmpty());
}

void TestLeakGuard::everyProbeOffOnlyComputesTheExit()
{
    FakeLookup lookup;
    const LeakReport report = korvtest::runTask(LeakGuard::check(
        {.expectedCountry = QStringLiteral("NL"), .seenCountry = QStringLiteral("NL"), .seenIp = "198.51.100.7"},
        loopbackSettings(lookup)));
    // Compares the complete report with a default one in which just the two exit fields are set,
    // so a probe that ran without being asked for would show up as a difference.
    LeakReport expected;
    expected.exit = GuardState::verified;
    expected.exitDetail = QStringLiteral("Seen from NL");
    QCOMPARE(report, expected);
    QVERIFY(lookup.hosts.isEmpty());
}

// Shows that the probes overlap by holding the DNS answer back. If they ran one after another, the
// lookup would block the rest and the connection count would stay at 0.
void TestLeakGuard::probesRunTogether()
{
    Targets targets;
    FakeLookup lookup{.outcome = FakeLookup::Outcome::never};
    LeakGuardSettings settings = loopbackSettings(lookup);
    // Far longer than the wait for the connections below, so the lookup cannot time out and end
    // the DNS probe early.
    settings.lookupLimit = 60s;
    const LeakTarget stun = targets.make("v4");
    settings.stunTargets = {stun};
    settings.ipv6Targets = {targets.make("v4")};
    settings.domain = targets.make("v4");
    // The task is not awaited yet. The wait below merely turns the event loop, so check() has to
    // start its probes as soon as it is called.
    auto task = LeakGuard::check({.dns = true, .ipv6 = true, .webRtc = true, .quic = true}, settings);
    // The DNS probe, awaited first, is still waiting while the other three have already connected.
    QTRY_COMPARE(targets.connections(), 3);
    QVERIFY(!task.isReady());
    // Releases the one probe still waiting, after which the task can finish and its report be
    // read.
    lookup.answerNow();
    const LeakReport report = korvtest::runTask(std::move(task));
    QCOMPARE(report.dns, GuardState::verified);
    QCOMPARE(report.webRtc, GuardState::leaking);
    QCOMPARE(report.ipv6, GuardState::verified);
}

void TestLeakGuard::stalledCheckEndsWithinItsLimits()
{
    Targets targets;
    FakeLookup lookup{.outcome = FakeLookup::Outcome::never};
    LeakGuardSettings settings = loopbackSettings(lookup);
    settings.domain = targets.make("stalled");
    settings.ipv6Targets = {targets.make("stalled"), targets.make("stalled")};
    settings.stunTargets = {targets.make("stalled"), targets.make("stalled")};
    // The probes run side by side: the longest is two connection limits in a row. A check that ignored its
    // limits would never end, which the task's own limit turns into a failure.
    const auto bound = std::max(settings.lookupLimit, 2 * settings.connectLimit) + 10s;
    // With lookupLimit at 1500 ms and two connection limits of 1000 ms, the larger part is 2000
    // ms, which makes the bound 12 s. The 10 s on top are slack for a slow machine. No expected
    // country is given, so the timezone comes back unmeasured.
    const LeakReport report = korvtest::runTask(
        LeakGuard::check({.dns = true, .ipv6 = true, .webRtc = true, .quic = true, .timezone = true}, settings), bound);
    QCOMPARE(report.dns, GuardState::unmeasured);
    QCOMPARE(report.ipv6, GuardState::verified);
    QCOMPARE(report.webRtc, GuardState::verified);
    QCOMPARE(report.quic, GuardState::enforced);
    QCOMPARE(report.timezone, GuardState::unmeasured);
    QCOMPARE(lookup.aborted, 1);
}

// Offsets are compared as the shorter way round a 1440-minute day, and a distance of up to and
// including 90 minutes is a match. A country with no reference offset gives unmeasured, never a
// leak. The detail texts are compared word for word, so changing the wording means changing these
// rows.
void TestLeakGuard::timezone_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<int>("device");
    QTest::addColumn<GuardState>("state");
    QTest::addColumn<QString>("detail");
    QTest::newRow("DE from UTC+2") << "DE" << 120 << GuardState::verified << "Device UTC+02:00 matches DE";
    QTest::newRow("GB from UTC+2")
        << "GB" << 120 << GuardState::leaking
        << "Device is UTC+02:00 but GB is UTC+00:00 — sites can read this and tell where you are. Set your system "
           "clock to the exit's timezone to hide it.";
    // -720 against +720 is 1440 minutes apart, a whole day, so the clocks show the same time of
    // day.
    QTest::newRow("NZ from UTC-12 wraps to 0") << "NZ" << -720 << GuardState::verified << "Device UTC-12:00 matches NZ";
    // 720 against -300 is 1020 apart, more than half a day, so the distance is 1440 - 1020 = 420,
    // still well over 90.
    QTest::newRow("US from UTC+12 wraps to 420")
        << "US" << 720 << GuardState::leaking
        << "Device is UTC+12:00 but US is UTC-05:00 — sites can read this and tell where you are. Set your system "
           "clock to the exit's timezone to hide it.";
    // India is at 330, and 330 - 240 = 90 lies just inside the tolerance. The next row is just
    // outside it: 301 - 210 = 91.
    QTest::newRow("90 minutes is a match") << "IN" << 240 << GuardState::verified << "Device UTC+04:00 matches IN";
    QTest::newRow("91 minutes is not") << "IR" << 301 << GuardState::leaking
                                       << "Device is UTC+05:01 but IR is UTC+03:30 — sites can read this and tell "
                                          "where you are. Set your system clock to the exit's timezone to hide it.";
    QTest::newRow("lower case kept in the detail")
        << "de" << 60 << GuardState::verified << "Device UTC+01:00 matches de";
    QTest::newRow("not in the table") << "EG" << 120 << GuardState::unmeasured << "No reference offset for EG";
    QTest::newRow("long code") << "DEU" << 60 << GuardState::unmeasured << "No reference offset for DEU";
    QTest::newRow("non-ASCII") << "dé" << 60 << GuardState::unmeasured << "No reference offset for dé";
    // A country made of spaces is treated like an empty one, not as an unknown code.
    QTest::newRow("blank") << "  " << 60 << GuardState::unmeasured << "No exit country to compare";
    QTest::newRow("empty") << "" << 60 << GuardState::unmeasured << "No exit country to compare";
}

void TestLeakGuard::timezone()
{
    QFETCH(QString, country);
    QFETCH(int, device);
    QFETCH(GuardState, state);
    QFETCH(QString, detail);
    QCOMPARE(TimezoneGuard::check(country, device), (TimezoneGuard::Verdict{state, detail}));

    // The same through a whole check, with the device's offset injected.
    FakeLookup lookup;
    LeakGuardSettings settings = loopbackSettings(lookup);
    settings.utcOffsetMinutes = [device] { return device; };
    const LeakReport report =
        korvtest::runTask(LeakGuard::check({.timezone = true, .expectedCountry = country}, settings));
    QCOMPARE(report.timezone, state);
    // The detail is optional in the report, so this also checks that it is set, even when the
    // timezone could not be measured.
    QCOMPARE(report.timezoneDetail, std::optional<QString>(detail));
}

void TestLeakGuard::exitComparison_data()
{
    // Qt Test checks the type of each streamed value against its column, which is why the rows
    // spell out std::optional<QString> instead of passing plain text.
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<GuardState>("state");
    QTest::addColumn<std::optional<QString>>("detail");
    const QString ip = QStringLiteral("198.51.100.7");
    // An empty seen country means the exit is still unknown. The state is then checking with no
    // detail, even though an expected country is present.
    QTest::newRow("not reported yet") << std::optional<QString>("NL") << "" << GuardState::checking
                                      << std::optional<QString>();
    // With nothing to compare against, the detail falls back to the address that was seen.
    QTest::newRow("no expected country") << std::optional<QString>() << "NL" << GuardState::unmeasured
                                         << std::optional<QString>("Seen from " + ip);
    QTest::newRow("empty expected country")
        << std::optional<QString>("") << "NL" << GuardState::unmeasured << std::optional<QString>("Seen from " + ip);
    // Case is ignored for the verdict, but the detail repeats the country as it was reported.
    QTest::newRow("same ignoring case") << std::optional<QString>("NL") << "nl" << GuardState::verified
                                        << std::optional<QString>("Seen from nl");
    QTest::newRow("elsewhere") << std::optional<QString>("NL") << "DE" << GuardState::leaking
                               << std::optional<QString>("Seen from DE, expected NL");
    // The comparison has to fold case beyond ASCII, so a byte-wise one would fail here.
    QTest::newRow("non-ASCII") << std::optional<QString>("É") << "é" << GuardState::verified
                               << std::optional<QString>("Seen from é");
}

void TestLeakGuard::exitComparison()
{
    QFETCH(std::optional<QString>, expected);
    QFETCH(QString, seen);
    QFETCH(GuardState, state);
    QFETCH(std::optional<QString>, detail);
    const LeakGuard::ExitVerdict verdict = LeakGuard::checkExit(expected, seen, QStringLiteral("198.51.100.7"));
    QCOMPARE(verdict.state, state);
    QCOMPARE(verdict.detail, detail);
}

void TestLeakGuard::formatOffset_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("text");
    QTest::newRow("India") << 330 << "UTC+05:30";
    QTest::newRow("US east") << -300 << "UTC-05:00";
    QTest::newRow("zero") << 0 << "UTC+00:00";
    // The whole hours are 0 here, so the sign must come from the total minutes; taken from the
    // hours it would be lost and give UTC+00:30.
    QTest::newRow("half hour west") << -30 << "UTC-00:30";
    QTest::newRow("line islands") << 840 << "UTC+14:00";
}

void TestLeakGuard::formatOffset()
{
    QFETCH(int, minutes);
    QFETCH(QString, text);
    QCOMPARE(TimezoneGuard::format(minutes), text);
}

void TestLeakGuard::reportConstants()
{
    QVERIFY(!LeakReport::allOff().anyLeaking());
    QCOMPARE(LeakReport::allChecking().exit, GuardState::checking);
    QCOMPARE(LeakReport::allOff().lan, GuardState::off);
    LeakReport report = LeakReport::allOff();
    // One leaking field among fields that are off must be enough for anyLeaking(), while off alone
    // must not count as a leak.
    report.quic = GuardState::leaking;
    QVERIFY(report.anyLeaking());
}

const korvtest::SuiteRegistration testLeakGuardSuite{"test_leak_guard", korvtest::run<TestLeakGuard>};

#include "test_leak_guard.moc"
