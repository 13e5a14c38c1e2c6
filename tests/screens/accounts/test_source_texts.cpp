/*
 * Checks the wording and tile lists that the SourceTexts functions produce for location sources,
 * profiles and usage headers. QtTest pairs the slots by name: the `_data` slot fills a table, then
 * the slot of the same base name runs once per row and reads its columns with QFETCH. The two
 * helpers build the source and profile inputs, and one fixed `now` is passed wherever an age or
 * expiry is worked out, so results don't depend on the day the tests run. No window or shared
 * mutable state is involved, so rows can run in any order.
 */
#include <algorithm>
#include <limits>

#include <QTest>

#include "screens/source_texts.h"
#include "state/formatters.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace SourceTexts;

// QFETCH and addColumn carry values through Qt's metatype system, so an enum used as a column type
// has to be known to it. The macro specialises a Qt template and therefore stands outside any
// namespace.
Q_DECLARE_METATYPE(SourceTexts::Tone)

namespace {

// Ages and expiries below are offsets from this instant. Being in UTC, it has no daylight-saving
// jumps that could shift a row sitting one second from a boundary.
const QDateTime now(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);

// Only the address field that belongs to the kind is filled: an account gets `baseUrl`, a
// subscription gets `url`, and a manual source gets neither. Tests that expect "panel.example" or
// "sub.example" rely on these two values.
LocationSource source(SourceKind kind, bool enabled = true, std::optional<QString> error = std::nullopt,
                      std::optional<QDateTime> lastRefresh = std::nullopt)
{
    // The account address has a scheme, port and path, while the subscription address has no
    // scheme. Expected host texts therefore also show that these extra parts are cut away.
    return LocationSource(
        {.id = QStringLiteral("s1"),
         .kind = kind,
         .baseUrl = kind == SourceKind::account ? QStringLiteral("https://panel.example:8443/api") : QString(),
         .url = kind == SourceKind::subscription ? QStringLiteral("sub.example/s/TOKEN") : QString(),
         .enabled = enabled,
         .lastRefresh = lastRefresh,
         .error = error});
}

// Going through `Profile::fromJson` lets a row leave a key out, which is how the tests tell a
// missing figure from a zero one.
Profile profile(const char* json)
{
    return Profile::fromJson(korvtest::json(json));
}

} // namespace

class TestSourceTexts : public QObject
{
    Q_OBJECT

private slots:
    void ages_data()
    {
        // The `<<` operator stores a value under its own type, which must match the column, hence
        // the LL suffixes on the numbers below. String literals are the exception: QtTest turns
        // them into QString for a QString column.
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // The rows sit on both sides of each change of unit. Minutes start at 90 s, not 60, and
        // units are cut rather than rounded: 3599 s is 59.98 minutes and reads "59m", 86340 s is
        // 23.98 hours and reads "23h".
        QTest::newRow("89 s") << 89LL << "just now";
        QTest::newRow("90 s") << 90LL << "1m ago";
        QTest::newRow("59 min 59 s") << 3599LL << "59m ago";
        QTest::newRow("60 min") << 3600LL << "1h ago";
        QTest::newRow("23 h 59 min") << 86340LL << "23h ago";
        QTest::newRow("24 h") << 86400LL << "1d ago";
        // Days are the largest unit, so long ages keep counting in days and don't turn into months
        // or years.
        QTest::newRow("400 days") << 400LL * 86400 << "400d ago";
        // A negative age stands for a timestamp ahead of `now`, as when two clocks disagree. It
        // must not print a negative number.
        QTest::newRow("in the future") << -7200LL << "just now";
    }
    void ages()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The sign is flipped to turn an age into a timestamp: 90 gives a moment 90 s before
        // `now`, and -7200 gives one two hours after it.
        QCOMPARE(ago(now.addSecs(-secondsAgo), now), text);
        QCOMPARE(agoOrNever(now.addSecs(-secondsAgo), now), text);
        // This doesn't depend on the row. The two functions agree whenever a time exists and
        // differ only in that `agoOrNever` accepts a missing one.
        QCOMPARE(agoOrNever(std::nullopt, now), QStringLiteral("never"));
    }

    void subtitles_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("secondsAgo"); // -1: never refreshed
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Only a count of exactly 1 takes the singular; the next row shows that 0 takes the
        // plural. With no refresh time the "updated" part is dropped altogether instead of reading
        // "never".
        QTest::newRow("one location") << true << QString() << -1LL << 1 << "1 location";
        QTest::newRow("none") << true << QString() << -1LL << 0 << "0 locations";
        QTest::newRow("updated just now") << true << QString() << 89LL << 2 << "2 locations · updated just now";
        QTest::newRow("updated 1m ago") << true << QString() << 90LL << 2 << "2 locations · updated 1m ago";
        // Fixes the order of the parts: count, then disabled, then age.
        QTest::newRow("disabled") << false << QString() << 3600LL << 3 << "3 locations · disabled · updated 1h ago";
        // An error replaces the whole line. The row also sets disabled, a count of 3 and an age of
        // one hour, and none of them may appear in the result.
        QTest::newRow("error alone") << false << "The subscription answered HTTP 404." << 3600LL << 3
                                     << "The subscription answered HTTP 404.";
    }
    void subtitles()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QFETCH(qint64, secondsAgo);
        QFETCH(int, count);
        QFETCH(QString, text);
        // An empty error cell means no error and a negative age means no refresh time. Both become
        // nullopt here, because the table columns hold plain values.
        const LocationSource s =
            source(SourceKind::subscription, enabled, error.isEmpty() ? std::nullopt : std::optional<QString>(error),
                   secondsAgo < 0 ? std::nullopt : std::optional(now.addSecs(-secondsAgo)));
        QCOMPARE(subtitle(s, count, now), text);
    }

    void quotaLines_data()
    {
        QTest::addColumn<QByteArray>("profileJson"); // empty: none
        QTest::addColumn<QString>("header"); // empty: no usage
        QTest::addColumn<qreal>("percent");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // The percentage is passed through as it is, while the gigabytes are rounded to one
        // decimal, 12.34 to "12.3".
        QTest::newRow("profile") << QByteArray(R"({"traffic_pct":42.5,"traffic_left_gb":12.34,"days_left":9})")
                                 << QString() << 42.5 << "12.3 GB left"
                                 << "9d";
        // A missing `traffic_left_gb` reads as zero, and a missing `days_left` leaves the right
        // side empty instead of showing "0d".
        QTest::newRow("profile without days")
            << QByteArray(R"({"traffic_pct":10})") << QString() << 10.0 << "0.0 GB left"
            << "";
        // The unlimited flag beats a percentage sent along with it: 80 is ignored and the bar
        // stays at 0.
        QTest::newRow("unlimited") << QByteArray(R"({"unlimited":true,"traffic_pct":80})") << QString() << 0.0
                                   << "∞ remaining"
                                   << "";
        // Both inputs are present and they disagree: the header alone has a finite total of 100
        // bytes. The infinite result shows that the profile was used.
        QTest::newRow("profile wins over usage")
            << QByteArray(R"({"unlimited":true})") << "total=100" << 0.0 << "∞ remaining"
            << "";
        // 216000 s / 86400 = 2.5 days. The expected "-2d" fixes cutting towards zero; rounding
        // down would give "-3d".
        const qint64 expired = now.toSecsSinceEpoch() - 216000; // 2.5 days past
        // A total of 0 means no quota, so the 3 bytes used don't produce a percentage.
        QTest::newRow("usage without total")
            << QByteArray() << QStringLiteral("upload=1; download=2; total=0; expire=%1").arg(expired) << 0.0
            << "∞ remaining"
            << "-2d";
        // Upload and download both count: 536870912 × 2 = 1 GiB of a 3 GiB total. That is a third
        // used, with 2.0 GB left.
        QTest::newRow("usage") << QByteArray() << "upload=536870912; download=536870912; total=3221225472" << 100.0 / 3
                               << "2.0 GB left"
                               << "";
        // 5 GiB used of 1 GiB would be 500 percent with -4 GB left. Both figures are held at their
        // ends, 100 and 0.
        QTest::newRow("usage over quota")
            << QByteArray() << "upload=5368709120; total=1073741824" << 100.0 << "0.0 GB left"
            << "";
        // Each count is the largest qint64, so a plain sum of upload and download would overflow.
        // The result must still read as a full quota.
        QTest::newRow("usage counts at the limits")
            << QByteArray() << "upload=9223372036854775807; download=9223372036854775807; total=9223372036854775807"
            << 100.0 << "0.0 GB left"
            << "";
        // 108000 s is 30 hours, or 1.25 days, and is cut to one day. The header names no total,
        // which counts as unlimited just like a total of 0.
        QTest::newRow("usage expiring in 30 h")
            << QByteArray() << QStringLiteral("expire=%1").arg(now.toSecsSinceEpoch() + 108000) << 0.0 << "∞ remaining"
            << "1d";
    }
    void quotaLines()
    {
        QFETCH(QByteArray, profileJson);
        QFETCH(QString, header);
        QFETCH(qreal, percent);
        QFETCH(QString, left);
        QFETCH(QString, right);
        const std::optional<Profile> p = profileJson.isEmpty() ? std::nullopt : std::optional(profile(profileJson));
        const auto line =
            quotaLine(p, SubscriptionUsage::fromHeader(header.isEmpty() ? std::nullopt : std::optional(header)), now);
        // QVERIFY leaves the slot on failure, so the dereferences below are reached only when
        // there is a line.
        QVERIFY(line);
        // An absolute tolerance works both for the expected 0.0 and for 100/3, which has no exact
        // binary form. A relative comparison would be of little use around zero.
        QVERIFY(qAbs(line->percent - percent) < 1e-9);
        QCOMPARE(line->left, left);
        QCOMPARE(line->right, right);
        // With neither a profile nor usage there is no line at all, which is different from a line
        // showing zero.
        QVERIFY(!quotaLine(std::nullopt, std::nullopt, now));
    }

    void gigabytes()
    {
        // A gigabyte here is 1024³ bytes: 1610612736 / 1073741824 = 1.5. Negative counts are shown
        // as zero.
        QCOMPARE(gb(0), QStringLiteral("0.0 GB"));
        QCOMPARE(gb(-5), QStringLiteral("0.0 GB"));
        QCOMPARE(gb(1610612736), QStringLiteral("1.5 GB"));
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << ""
                               << "—";
        QTest::newRow("url") << "https://panel.example:8443/api"
                             << "panel.example";
        // Without a scheme the text would parse as a bare path. The host must still be found, and
        // the token after it must not reach the screen.
        QTest::newRow("token path without scheme") << "sub.example/s/TOKEN"
                                                   << "sub.example";
        QTest::newRow("bare host") << "panel.example"
                                   << "panel.example";
        // When no host can be taken out, the input comes back unchanged, so the user still sees
        // what was entered. Only the empty text becomes a dash.
        QTest::newRow("scheme alone") << "http://"
                                      << "http://";
        QTest::newRow("not an address") << "not a url at all"
                                        << "not a url at all";
    }
    void hosts()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        // The qualified name is needed because the fetched local variable `host` hides the
        // function.
        QCOMPARE(SourceTexts::host(text), host);
    }

    void statusWords_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QByteArray>("profileJson");
        QTest::addColumn<QString>("word");
        QTest::addColumn<Tone>("tone");
        // The rows fix an order of precedence. With both an error and a block the error wins, and
        // a block in turn wins over the plain enabled state.
        QTest::newRow("error before blocked") << true << true << true << QByteArray() << "Error" << Tone::danger;
        QTest::newRow("blocked") << true << false << true << QByteArray() << "Blocked" << Tone::danger;
        QTest::newRow("disabled") << false << false << false << QByteArray() << "Disabled" << Tone::muted;
        // A missing profile is no evidence against the source, so it counts as active. Only an
        // explicit `can_connect` of false turns an enabled source to "Inactive".
        QTest::newRow("no profile") << true << false << false << QByteArray() << "Active" << Tone::accent;
        QTest::newRow("can connect") << true << false << false << QByteArray(R"({"can_connect":true})") << "Active"
                                     << Tone::accent;
        QTest::newRow("cannot connect") << true << false << false << QByteArray(R"({"can_connect":false})")
                                        << "Inactive" << Tone::danger;
    }
    void statusWords()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, error);
        QFETCH(bool, blocked);
        QFETCH(QByteArray, profileJson);
        QFETCH(QString, word);
        QFETCH(Tone, tone);
        // The message "x" never shows up in an expected word: what matters to the status is that
        // an error exists. The same goes for the "Unpaid" block reason below.
        const LocationSource s =
            source(SourceKind::account, enabled, error ? std::optional<QString>(QStringLiteral("x")) : std::nullopt);
        const std::optional<Profile> p = profileJson.isEmpty() ? std::nullopt : std::optional(profile(profileJson));
        const StatusWord status =
            statusWord(s, p, blocked ? std::optional<QString>(QStringLiteral("Unpaid")) : std::nullopt);
        QCOMPARE(status.word, word);
        QCOMPARE(status.tone, tone);
    }

    void sublines()
    {
        // The kind leads, followed by the count and, only for a switched-off source, "disabled".
        // No age appears here, unlike in `subtitle`.
        QCOMPARE(panelSubline(source(SourceKind::manual), 1), QStringLiteral("Imported · 1 location"));
        QCOMPARE(panelSubline(source(SourceKind::subscription, false), 4),
                 QStringLiteral("Subscription · 4 locations · disabled"));
        QCOMPARE(panelSubline(source(SourceKind::account), 0), QStringLiteral("Account · 0 locations"));
    }

    void plainTileSets()
    {
        // Joining label and value into one string lets a single comparison check texts, order and
        // number of tiles, and a failure prints the whole set.
        const auto labels = [](const QList<Stat>& tiles) {
            QStringList out;
            for (const Stat& tile : tiles) {
                out.append(tile.label + u'=' + tile.value);
            }
            return out;
        };
        // A manual source has no address, so its set has no address tile. A subscription calls
        // that tile "Host" and an account calls it "Panel".
        QCOMPARE(labels(plainTiles(source(SourceKind::manual), 3, now)),
                 QStringList({"Kind=Imported", "Locations=3", "Updated=never"}));
        QCOMPARE(labels(plainTiles(source(SourceKind::subscription, true, {}, now.addSecs(-7200)), 0, now)),
                 QStringList({"Kind=Subscription", "Host=sub.example", "Locations=0", "Updated=2h ago"}));
        QCOMPARE(labels(plainTiles(source(SourceKind::account), 1, now)),
                 QStringList({"Kind=Account", "Panel=panel.example", "Locations=1", "Updated=never"}));
    }

    void usageTileSets_data()
    {
        QTest::addColumn<qint64>("upload");
        QTest::addColumn<qint64>("download");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<std::optional<QDateTime>>("expire");
        QTest::addColumn<QStringList>("values");
        // A bare `std::nullopt` would be stored under its own type and not match the column, so
        // the empty case needs a variable of the full optional type.
        const std::optional<QDateTime> none;
        // Values are listed in tile order: used with total, downloaded, uploaded, expiry. Used is
        // 1024 + 1048576 = 1049600 bytes, which still rounds to "1.0 MB", while the total is given
        // two decimals.
        QTest::newRow("quota and expiry") << qint64(1024) << qint64(1048576) << qint64(1073741824)
                                          << std::optional<QDateTime>(QDateTime(QDate(2026, 4, 1), QTime(12, 0)))
                                          << QStringList({"1.0 MB / 1.00 GB", "1.0 MB", "1.0 KB", "2026-04-01"});
        QTest::newRow("no quota, no expiry") << qint64(0) << qint64(500) << qint64(0) << none
                                             << QStringList({"500 B (unlimited)", "500 B", "0 B", "Never"});
        // The sum of two maximal counts must stop at the maximum instead of wrapping to a negative
        // number. The expected texts come from `formatBytes` itself, so the row checks the limit
        // and not the formatting.
        QTest::newRow("huge counts") << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max()
                                     << qint64(0) << none
                                     << QStringList({formatBytes(std::numeric_limits<qint64>::max())
                                                         + QStringLiteral(" (unlimited)"),
                                                     formatBytes(std::numeric_limits<qint64>::max()),
                                                     formatBytes(std::numeric_limits<qint64>::max()), "Never"});
        // Year 20000 is a valid QDate but has five digits. The tile shows a dash then, and not
        // "Never", which would claim there is no expiry.
        QTest::newRow("unshowable expiry") << qint64(0) << qint64(0) << qint64(0)
                                           << std::optional<QDateTime>(QDateTime(QDate(20000, 1, 1), QTime(0, 0)))
                                           << QStringList({"0 B (unlimited)", "0 B", "0 B", "—"});
    }
    void usageTileSets()
    {
        QFETCH(qint64, upload);
        QFETCH(qint64, download);
        QFETCH(qint64, total);
        QFETCH(std::optional<QDateTime>, expire);
        QFETCH(QStringList, values);
        const SubscriptionUsage usage({.upload = upload, .download = download, .total = total, .expire = expire});
        // A refresh 60 s ago stays below the 90 s boundary, hence "just now" in the last tile.
        const QList<Stat> tiles =
            usageTiles(source(SourceKind::subscription, true, {}, now.addSecs(-60)), usage, 2, now);
        QStringList labels;
        for (const Stat& tile : tiles) {
            labels.append(tile.label);
        }
        // The labels are compared first because a mismatch ends the slot here, before the fixed
        // indexes below could reach past a shorter list.
        QCOMPARE(labels,
                 QStringList({"Subscription", "Host", "Data used", "Downloaded", "Uploaded", "Expires", "Locations",
                              "Updated"}));
        QCOMPARE(tiles[1].value, QStringLiteral("sub.example"));
        QCOMPARE(QStringList({tiles[2].value, tiles[3].value, tiles[4].value, tiles[5].value}), values);
        QCOMPARE(tiles[6].value, QStringLiteral("2"));
        QCOMPARE(tiles[7].value, QStringLiteral("just now"));
        QVERIFY(!tiles[0].mono && tiles[2].mono);
    }

    void profileTileValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<Tone>("tone");
        // Used traffic gets two decimals, 1.234 to "1.23", while the limit is printed without any
        // when it is whole.
        QTest::newRow("data used") << QByteArray(R"({"traffic_used_gb":1.234,"traffic_limit_gb":50})") << "Data used"
                                   << "1.23 / 50 GB" << Tone::normal;
        QTest::newRow("data used unlimited") << QByteArray(R"({"unlimited":true,"traffic_used_gb":7})") << "Data used"
                                             << "7.00 GB (unlimited)" << Tone::normal;
        QTest::newRow("remaining") << QByteArray(R"({"traffic_left_gb":3.456})") << "Remaining"
                                   << "3.46 GB" << Tone::normal;
        QTest::newRow("remaining missing") << QByteArray("{}") << "Remaining"
                                           << "0.00 GB" << Tone::normal;
        QTest::newRow("remaining unlimited") << QByteArray(R"({"unlimited":true})") << "Remaining"
                                             << "Unlimited" << Tone::normal;
        QTest::newRow("never expires") << QByteArray("{}") << "Expires"
                                       << "Never" << Tone::normal;
        QTest::newRow("expires") << QByteArray(R"({"expires":"2026-04-01"})") << "Expires"
                                 << "2026-04-01" << Tone::normal;
        QTest::newRow("days left") << QByteArray(R"({"days_left":-3})") << "Days left"
                                   << "-3" << Tone::normal;
        // An `ip_limit` of 0 means no limit rather than no devices allowed. The next row shows the
        // count in use kept beside it.
        QTest::newRow("devices unlimited") << QByteArray(R"({"ip_limit":0})") << "Devices"
                                           << "Unlimited" << Tone::normal;
        QTest::newRow("devices in use, unlimited") << QByteArray(R"({"ip_limit":0,"devices_in_use":4})") << "Devices"
                                                   << "4 · unlimited" << Tone::normal;
        // The danger tone begins when the limit is reached, 3 of 3, not only once it is passed.
        QTest::newRow("devices at the limit") << QByteArray(R"({"ip_limit":3,"devices_in_use":3})") << "Devices"
                                              << "3 / 3" << Tone::danger;
        // An unknown count is shown as "?" and not as 0, and it raises no alarm.
        QTest::newRow("devices unknown") << QByteArray(R"({"ip_limit":3})") << "Devices"
                                         << "? / 3" << Tone::normal;
        // Kilobits are divided by 1000, not 1024: 12500 / 1000 = 12.5.
        QTest::newRow("speed limit") << QByteArray(R"({"speed_limit_kbps":12500})") << "Speed limit"
                                     << "12.5 Mbps" << Tone::normal;
        QTest::newRow("no speed limit") << QByteArray("{}") << "Speed limit"
                                        << "Unlimited" << Tone::normal;
        // The status comes through with its markup untouched, so whatever displays the tile has to
        // treat it as plain text.
        QTest::newRow("status as received") << QByteArray(R"({"status":"<b>on hold</b>"})") << "Plan status"
                                            << "<b>on hold</b>" << Tone::normal;
        QTest::newRow("panel") << QByteArray("{}") << "Panel"
                               << "panel.example" << Tone::normal;
    }
    void profileTileValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(Tone, tone);
        const QList<Stat> tiles = profileTiles(source(SourceKind::account), profile(json), 5, now);
        // Looking the tile up by label keeps the rows independent of its position, which
        // `profileTileOrder` checks separately. It also fits "Days left", a tile that isn't
        // present for every profile.
        const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const Stat& s) { return s.label == label; });
        QVERIFY(it != tiles.end());
        QCOMPARE(it->value, value);
        QCOMPARE(it->tone, tone);
    }

    void profileTileOrder()
    {
        QStringList labels;
        for (const Stat& tile : profileTiles(source(SourceKind::account), profile("{}"), 5, now)) {
            labels.append(tile.label);
        }
        // "Days left" only when the panel sends it.
        QCOMPARE(labels,
                 QStringList({"Account", "Panel", "Plan status", "Data used", "Remaining", "Expires", "Devices",
                              "Speed limit", "Locations", "Updated"}));
    }

    void devices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("row");
        // The separator belongs to the platform and disappears with it. A missing name is replaced
        // by a fixed text, so a row is never blank.
        QTest::newRow("both") << "Laptop"
                              << "windows"
                              << "Laptop · windows";
        QTest::newRow("unnamed") << ""
                                 << "android"
                                 << "Unknown device · android";
        QTest::newRow("no platform") << "Phone"
                                     << ""
                                     << "Phone";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "Unknown device";
    }
    void devices()
    {
        QFETCH(QString, name);
        QFETCH(QString, platform);
        QFETCH(QString, row);
        QCOMPARE(deviceRow(ClientDevice({.id = QStringLiteral("d"), .name = name, .platform = platform})), row);
    }

    void endpoints_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("name") << "de.example"
                              << "de.example:443";
        QTest::newRow("ipv4") << "203.0.113.5"
                              << "203.0.113.5:443";
        // An IPv6 address contains colons itself, so brackets are needed to tell its end from the
        // port. An address that already has them must not get a second pair.
        QTest::newRow("ipv6") << "2001:db8::1"
                              << "[2001:db8::1]:443";
        QTest::newRow("ipv6 already bracketed") << "[2001:db8::1]"
                                                << "[2001:db8::1]:443";
    }
    void endpoints()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        // The address is pasted into the JSON unescaped, so rows may not contain quotes or
        // backslashes.
        const ServerConfig server = ServerConfig::fromJson(korvtest::json(
            QStringLiteral(R"({"uid":"u","address":"%1","port":443,"protocol":"vless"})").arg(address).toUtf8()));
        QCOMPARE(endpoint(server), text);
    }

    void boxes()
    {
        // Exactly 1000 characters pass unchanged. Longer text is cut so that the ellipsis fits
        // within the limit: 999 + 1 = 1000.
        QCOMPARE(boxText(QString(1000, u'a')), QString(1000, u'a'));
        QCOMPARE(boxText(QString(10000, u'a')), QString(999, u'a') + QChar(0x2026));
        const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
        // Each emoji takes two UTF-16 units, so the text has 998 + 2 + 2 = 1002. A cut after 999
        // would split the first pair and leave half a character, so the whole emoji goes and 998
        // letters remain.
        QCOMPARE(boxText(QString(998, u'a') + emoji + emoji), QString(998, u'a') + QChar(0x2026));
    }
};

// A namespace-scope object is constructed during static initialisation, so the suite is announced
// with its name and run function without any call from this code.
const korvtest::SuiteRegistration testSourceTextsSuite{"test_source_texts", korvtest::run<TestSourceTexts>};

#include "test_source_texts.moc"
