#include <QTest>

#include "base/json_text.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void keepsKeyOrderAndIndentsByTwo();
    void writesNonAsciiAsIs();
    void keepsIntegersApartFromReals();
    void parse_data();
    void parse();
    void survivesInvalidUtf8InStrings();
    void repeatedKeys_data();
    void repeatedKeys();
};

void TestJsonText::keepsKeyOrderAndIndentsByTwo()
{
    Json value;
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, nullptr});
    QCOMPARE(JsonText::compact(value), QByteArray(R"({"zeta":1,"alpha":[true,null]})"));
    QCOMPARE(JsonText::pretty(value), QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null\n  ]\n}"));
}

void TestJsonText::writesNonAsciiAsIs()
{
    const Json value = {{"city", JsonText::toStd(QStringLiteral("Zürich 🇨🇭"))}};
    QCOMPARE(JsonText::compactString(value), QStringLiteral(R"({"city":"Zürich 🇨🇭"})"));
    QCOMPARE(JsonText::compact(value), QStringLiteral(R"({"city":"Zürich 🇨🇭"})").toUtf8());
    const auto back = JsonText::parseText(JsonText::prettyString(value));
    QVERIFY(back);
    QCOMPARE(JsonText::fromStd((*back)["city"].get<std::string>()), QStringLiteral("Zürich 🇨🇭"));
}

void TestJsonText::keepsIntegersApartFromReals()
{
    const auto value = JsonText::parse(QByteArrayLiteral(R"({"port":443,"real":443.0})"));
    QVERIFY(value);
    QVERIFY((*value)["port"].is_number_integer());
    QVERIFY((*value)["real"].is_number_float());
    QCOMPARE(JsonText::compact(*value), QByteArray(R"({"port":443,"real":443.0})"));
}

void TestJsonText::parse_data()
{
    using korvtest::nestedArrays;
    using korvtest::nestedObjects;
    using korvtest::wideArray;
    constexpr qulonglong bound = JsonText::maxValues;
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("tooDeep");
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<qulonglong>("valueLimit");
    QTest::newRow("object") << QByteArray(R"({"a":[1,2]})") << true << false << false << bound;
    QTest::newRow("scalar") << QByteArray("42") << true << false << false << bound;
    QTest::newRow("surrounding space") << QByteArray(" \n[]\t") << true << false << false << bound;
    QTest::newRow("empty") << QByteArray() << false << false << false << bound;
    QTest::newRow("truncated") << QByteArray(R"({"a":)") << false << false << false << bound;
    QTest::newRow("two documents") << QByteArray("{} {}") << false << false << false << bound;
    QTest::newRow("trailing comma") << QByteArray("[1,]") << false << false << false << bound;
    QTest::newRow("invalid utf-8") << QByteArray("\"\xff\"") << false << false << false << bound;
    QTest::newRow("arrays at the limit") << nestedArrays(JsonText::maxDepth) << true << false << false << bound;
    QTest::newRow("objects at the limit") << nestedObjects(JsonText::maxDepth) << true << false << false << bound;
    QTest::newRow("arrays past the limit") << nestedArrays(JsonText::maxDepth + 1) << false << true << false << bound;
    QTest::newRow("objects past the limit") << nestedObjects(JsonText::maxDepth + 1) << false << true << false << bound;
    QTest::newRow("arrays 100,000 deep") << nestedArrays(100000) << false << true << false << bound;
    QTest::newRow("objects 100,000 deep") << nestedObjects(100000) << false << true << false << bound;
    QTest::newRow("deep in a member") << R"({"ok":true,"a":)" + nestedArrays(20000) + "}" << false << true << false
                                      << bound;
    QTest::newRow("unclosed past the limit") << QByteArray(100000, '[') << false << true << false << bound;
    QTest::newRow("broken within the limit")
        << QByteArray(50, '[') + "x" + QByteArray(200, '[') << false << false << false << bound;
    // The list itself is a value too; keys are none.
    constexpr qulonglong small = 1000;
    QTest::newRow("values at a bound") << wideArray(small - 1) << true << false << false << small;
    QTest::newRow("values past a bound") << wideArray(small) << false << false << true << small;
    QTest::newRow("empty objects past a bound") << wideArray(small, "{}") << false << false << true << small;
    QTest::newRow("members past a bound")
        << "{\"list\":" + wideArray(small / 2, R"({"a":null})") + "}" << false << false << true << small;
    QTest::newRow("keys are no values") << QByteArray(R"({"a":0,"b":[]})") << true << false << false << 3ULL;
    QTest::newRow("past a bound and broken after it") << wideArray(small) + "x" << false << false << true << small;
    QTest::newRow("ten million empty objects") << wideArray(10'000'000, "{}") << false << false << true << bound;
}

void TestJsonText::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, valid);
    QFETCH(bool, tooDeep);
    QFETCH(bool, tooLarge);
    QFETCH(qulonglong, valueLimit);
    const JsonText::Document document = JsonText::read(QByteArrayView(input), valueLimit);
    QCOMPARE(document.value.has_value(), valid);
    QCOMPARE(document.tooDeep, tooDeep);
    QCOMPARE(document.tooLarge, tooLarge);
    QCOMPARE(JsonText::parse(QByteArrayView(input), valueLimit).has_value(), valid);
    if (valid) {
        // Whatever is read survives both dumps and reads back the same.
        const auto compact = JsonText::parse(JsonText::compact(*document.value));
        const auto pretty = JsonText::parse(JsonText::pretty(*document.value));
        QVERIFY(compact && pretty);
        QVERIFY(*compact == *document.value && *pretty == *document.value);
    }
}

void TestJsonText::survivesInvalidUtf8InStrings()
{
    // A string built from raw bytes must not make a dump throw.
    const Json value = std::string("a\xff"
                                   "b");
    const QByteArray text = JsonText::compact(value);
    QVERIFY(text.startsWith('"'));
    QVERIFY(JsonText::parse(QByteArrayView(text)));
}

void TestJsonText::repeatedKeys_data()
{
    QTest::addColumn<int>("members");
    QTest::newRow("small object") << 3;
    QTest::newRow("indexed object") << 40;
}

void TestJsonText::repeatedKeys()
{
    // A repeated key keeps its first place and takes the last value, as nlohmann's own reader has it.
    QFETCH(int, members);
    QByteArray text = "{";
    for (int i = 0; i < members; ++i) {
        text += '"' + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
    }
    text += R"("0":"last","1":[true]})";
    const auto value = JsonText::parse(QByteArrayView(text));
    QVERIFY(value);
    QCOMPARE(value->size(), std::size_t(members));
    QVERIFY(*value == Json::parse(text.toStdString()));
    QCOMPARE(value->begin().key(), std::string("0"));
    QVERIFY((*value)["0"] == Json("last"));
}

const korvtest::SuiteRegistration testJsonTextSuite{"test_json_text", korvtest::run<TestJsonText>};

#include "test_json_text.moc"
