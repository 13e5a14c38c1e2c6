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
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("tooDeep");
    QTest::newRow("object") << QByteArray(R"({"a":[1,2]})") << true << false;
    QTest::newRow("scalar") << QByteArray("42") << true << false;
    QTest::newRow("surrounding space") << QByteArray(" \n[]\t") << true << false;
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("truncated") << QByteArray(R"({"a":)") << false << false;
    QTest::newRow("two documents") << QByteArray("{} {}") << false << false;
    QTest::newRow("trailing comma") << QByteArray("[1,]") << false << false;
    QTest::newRow("invalid utf-8") << QByteArray("\"\xff\"") << false << false;
    QTest::newRow("arrays at the limit") << nestedArrays(JsonText::maxDepth) << true << false;
    QTest::newRow("objects at the limit") << nestedObjects(JsonText::maxDepth) << true << false;
    QTest::newRow("arrays past the limit") << nestedArrays(JsonText::maxDepth + 1) << false << true;
    QTest::newRow("objects past the limit") << nestedObjects(JsonText::maxDepth + 1) << false << true;
    QTest::newRow("arrays 100,000 deep") << nestedArrays(100000) << false << true;
    QTest::newRow("objects 100,000 deep") << nestedObjects(100000) << false << true;
    QTest::newRow("deep in a member") << R"({"ok":true,"a":)" + nestedArrays(20000) + "}" << false << true;
    QTest::newRow("unclosed past the limit") << QByteArray(100000, '[') << false << true;
    QTest::newRow("broken within the limit") << QByteArray(50, '[') + "x" + QByteArray(200, '[') << false << false;
}

void TestJsonText::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, valid);
    QFETCH(bool, tooDeep);
    const JsonText::Document document = JsonText::read(QByteArrayView(input));
    QCOMPARE(document.value.has_value(), valid);
    QCOMPARE(document.tooDeep, tooDeep);
    QCOMPARE(JsonText::parse(QByteArrayView(input)).has_value(), valid);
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

const korvtest::SuiteRegistration testJsonTextSuite{"test_json_text", korvtest::run<TestJsonText>};

#include "test_json_text.moc"
