#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "models/countries.h"
#include "run_task.h"
#include "screens/location_picker.h"
#include "screens/server_actions.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/modal_overlay.h"
#include "widgets/prompt_field.h"

namespace {

ServerConfig server(const QString& country, std::optional<double> lat = {}, std::optional<double> lon = {},
                    bool manual = false, const QString& alias = {})
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("u1");
    fields.name = QStringLiteral("Edge 1");
    fields.country = country;
    fields.lat = lat;
    fields.lon = lon;
    fields.geoManual = manual;
    if (!alias.isEmpty()) {
        fields.alias = alias;
    }
    return ServerConfig(fields);
}

template<typename T>
T* inPicker(QWidget& window, const QString& name)
{
    QWidget* picker = window.findChild<QWidget*>(QStringLiteral("korvLocationPicker"));
    return picker ? picker->findChild<T*>(name) : nullptr;
}

// Drives a task started by the test to its end without a nested loop of its own.
template<typename T>
struct Pending
{
    explicit Pending(QCoro::Task<T> task)
        : outcome(std::make_shared<std::optional<T>>())
        , done(std::make_shared<bool>(false))
    {
        drive(std::move(task), outcome, done);
    }
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> outcome,
                               std::shared_ptr<bool> done)
    {
        *outcome = co_await std::move(task);
        *done = true;
    }
    std::shared_ptr<std::optional<T>> outcome;
    std::shared_ptr<bool> done;
};

} // namespace

class TestLocationEditors : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    void coordinateTexts_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << std::optional<double>() << "";
        QTest::newRow("whole") << std::optional<double>(10) << "10.0";
        QTest::newRow("negative whole") << std::optional<double>(-90) << "-90.0";
        QTest::newRow("shortest") << std::optional<double>(52.52) << "52.52";
        QTest::newRow("tiny") << std::optional<double>(0.1 + 0.2) << "0.30000000000000004";
        QTest::newRow("nan") << std::optional<double>(std::nan("")) << "";
        QTest::newRow("inf") << std::optional<double>(HUGE_VAL) << "";
    }
    void coordinateTexts()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, text);
        QCOMPARE(LocationPicker::coordinateText(value), text);
    }

    void countriesSortAndSearch()
    {
        const auto all = LocationPicker::countries(QString());
        QCOMPARE(all.size(), knownCountries().size());
        for (qsizetype i = 1; i < all.size(); ++i) {
            QVERIFY(QString::compare(all[i - 1].second, all[i].second) <= 0);
        }
        const auto de = LocationPicker::countries(QStringLiteral(" DE "));
        QVERIFY(std::any_of(de.cbegin(), de.cend(), [](const auto& e) { return e.first == QLatin1String("DE"); }));
        for (const auto& entry : de) {
            QVERIFY(entry.first == QLatin1String("DE") || entry.second.toLower().contains(QLatin1String("de")));
        }
        QVERIFY(LocationPicker::countries(QStringLiteral("[")).isEmpty());
    }

    // One table through the window: what is typed into both fields, what is saved.
    void coordinatesThroughTheUi_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("limit");
        QTest::addColumn<std::optional<double>>("saved");
        const std::optional<double> none;
        QTest::newRow("lat 91") << "91" << 90.0 << none;
        QTest::newRow("lon -180.5") << "-180.5" << 180.0 << none;
        QTest::newRow("nan") << "nan" << 90.0 << none;
        QTest::newRow("inf") << "inf" << 90.0 << none;
        QTest::newRow("-inf") << "-inf" << 180.0 << none;
        QTest::newRow("1e400") << "1e400" << 90.0 << none;
        QTest::newRow("group separator") << "1,000" << 180.0 << none;
        QTest::newRow("hex") << "0x10" << 90.0 << none;
        QTest::newRow("letters") << "abc" << 90.0 << none;
        QTest::newRow("arabic digits") << "١٢" << 90.0 << none;
        QTest::newRow("empty") << "" << 90.0 << none;
        QTest::newRow("spaces") << "   " << 90.0 << none;
        QTest::newRow("lat -90") << "-90" << 90.0 << std::optional<double>(-90);
        QTest::newRow("lon 180") << "180" << 180.0 << std::optional<double>(180);
        QTest::newRow("padded") << " 45.5 " << 90.0 << std::optional<double>(45.5);
        QTest::newRow("plus") << "+45" << 90.0 << std::optional<double>(45);
        QTest::newRow("minus zero") << "-0" << 90.0 << std::optional<double>(0);
    }
    void coordinatesThroughTheUi()
    {
        QFETCH(QString, typed);
        QFETCH(double, limit);
        QFETCH(std::optional<double>, saved);
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Pending<std::optional<GeoChoice>> picking(showLocationPicker(&window, server(QStringLiteral(" de "))));
        auto* field =
            inPicker<PromptField>(window, limit == 90 ? QStringLiteral("latitude") : QStringLiteral("longitude"));
        QVERIFY(field);
        QCOMPARE(field->inputMethodHints(), Qt::ImhFormattedNumbersOnly);
        QVERIFY(!field->validator());
        field->setText(typed);
        QTest::mouseClick(inPicker<QAbstractButton>(window, QStringLiteral("save")), Qt::LeftButton);
        QTRY_VERIFY(*picking.done);
        const std::optional<GeoChoice> choice = picking.outcome->value();
        QVERIFY(choice && !choice->clear && choice->override);
        // The initial code, trimmed and upper-cased, stays chosen.
        QCOMPARE(choice->override->country(), QStringLiteral("DE"));
        QCOMPARE(limit == 90 ? choice->override->lat() : choice->override->lon(), saved);
        QCOMPARE(limit == 90 ? choice->override->lon() : choice->override->lat(), std::optional<double>());
    }

    // The picker opens on the server's own country, in view, with the keys on it; Escape closes it.
    void pickerOpensOnTheCountry_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("shown");
        QTest::newRow("late in the list") << "GB"
                                          << "United Kingdom";
        QTest::newRow("as stored") << " jp "
                                   << "Japan";
    }
    void pickerOpensOnTheCountry()
    {
        QFETCH(QString, country);
        QFETCH(QString, shown);
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Pending<std::optional<GeoChoice>> picking(showLocationPicker(&window, server(country)));
        auto* list = inPicker<QListWidget>(window, QStringLiteral("countryList"));
        QVERIFY(list);
        QTRY_VERIFY(list->isVisible());
        QListWidgetItem* current = list->currentItem();
        QVERIFY(current);
        QCOMPARE(current->text(), shown);
        QTRY_VERIFY(list->viewport()->rect().contains(list->visualItemRect(current)));
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(*picking.done);
        QVERIFY(!picking.outcome->value());
    }

    void pickerChoosesClearsAndCancels()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // No code: "Save" stays off until a country is chosen; the fields show the stored coordinates.
        Pending<std::optional<GeoChoice>> choosing(showLocationPicker(&window, server(QString(), 10, -20.25)));
        QCOMPARE(inPicker<PromptField>(window, QStringLiteral("latitude"))->text(), QStringLiteral("10.0"));
        QCOMPARE(inPicker<PromptField>(window, QStringLiteral("longitude"))->text(), QStringLiteral("-20.25"));
        auto* save = inPicker<QAbstractButton>(window, QStringLiteral("save"));
        QVERIFY(!save->isEnabled());
        QVERIFY(!inPicker<QAbstractButton>(window, QStringLiteral("clear")));
        auto* search = inPicker<PromptField>(window, QStringLiteral("countrySearch"));
        QTest::keyClicks(search, QStringLiteral("jp"));
        auto* list = inPicker<QListWidget>(window, QStringLiteral("countryList"));
        QCOMPARE(list->count(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY(*choosing.done);
        QCOMPARE(choosing.outcome->value()->override->country(), QStringLiteral("JP"));
        QCOMPARE(choosing.outcome->value()->override->lat(), std::optional<double>(10));

        // A user placement can be cleared.
        Pending<std::optional<GeoChoice>> clearing(
            showLocationPicker(&window, server(QStringLiteral("FR"), {}, {}, true)));
        QTest::mouseClick(inPicker<QAbstractButton>(window, QStringLiteral("clear")), Qt::LeftButton);
        QTRY_VERIFY(*clearing.done);
        QVERIFY(clearing.outcome->value()->clear);
        QVERIFY(!clearing.outcome->value()->override);

        Pending<std::optional<GeoChoice>> cancelling(showLocationPicker(&window, server(QStringLiteral("FR"))));
        QTest::mouseClick(inPicker<QAbstractButton>(window, QStringLiteral("cancel")), Qt::LeftButton);
        QTRY_VERIFY(*cancelling.done);
        QVERIFY(cancelling.outcome->has_value() && !cancelling.outcome->value().has_value());
    }

    void actionSheetEntries_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("favourite");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("plain") << ""
                               << "" << false << "rename"
                               << QStringList{"Give it a name", "Set location on the map", "Add to favourites"};
        QTest::newRow("dressed") << "Home"
                                 << "DE" << true << "fav"
                                 << QStringList{"Change name", "Change location", "Remove favourite"};
        QTest::newRow("place") << ""
                               << "FR" << false << "geo"
                               << QStringList{"Give it a name", "Change location", "Add to favourites"};
    }
    void actionSheetEntries()
    {
        QFETCH(QString, alias);
        QFETCH(QString, country);
        QFETCH(bool, favourite);
        QFETCH(QString, entry);
        QFETCH(QStringList, titles);
        QWidget window;
        window.resize(420, 860);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Pending<std::optional<QString>> asking(
            showServerActions(&window, server(country, {}, {}, false, alias), favourite));
        QWidget* sheet = window.findChild<QWidget*>(QStringLiteral("korvServerActions"));
        QVERIFY(sheet);
        QStringList shown;
        for (const QString& name : {QStringLiteral("rename"), QStringLiteral("geo"), QStringLiteral("fav")}) {
            shown.append(sheet->findChild<QAbstractButton*>(name)->text());
        }
        QCOMPARE(shown, titles);
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(entry), Qt::LeftButton);
        QTRY_VERIFY(*asking.done);
        QCOMPARE(*asking.outcome, std::optional<std::optional<QString>>(entry));
    }

    // In a window shorter than the sheet, the sheet ends at the window's edges and its entries scroll into view.
    void actionSheetIsCappedAtTheWindow()
    {
        QWidget window;
        window.resize(420, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Pending<std::optional<QString>> asking(showServerActions(&window, server(QString()), false));
        auto* overlay = window.findChild<ModalOverlay*>();
        QVERIFY(overlay);
        QTRY_VERIFY(window.rect().contains(overlay->boxRect()));
        auto* scroll = overlay->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // The first entry has the focus; Tab walks down to the last, which scrolls into view.
        QCOMPARE(QApplication::focusWidget(), overlay->findChild<QAbstractButton*>(QStringLiteral("rename")));
        auto* fav = overlay->findChild<QAbstractButton*>(QStringLiteral("fav"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), fav);
        const QRect shown(fav->mapTo(&window, QPoint(0, 0)), fav->size());
        QVERIFY(overlay->boxRect().contains(shown));
        QTest::mouseClick(fav, Qt::LeftButton);
        QTRY_VERIFY(*asking.done);
        QCOMPARE(*asking.outcome, std::optional<std::optional<QString>>(QStringLiteral("fav")));
    }

    void actionSheetEndsWithItsContext()
    {
        QWidget window;
        window.resize(420, 860);
        auto* page = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Pending<std::optional<QString>> asking(showServerActions(page, server(QString()), false));
        delete page;
        QTRY_VERIFY(*asking.done);
        QVERIFY(asking.outcome->has_value() && !asking.outcome->value().has_value());
    }
};

const korvtest::SuiteRegistration testLocationEditorsSuite{
    "test_location_editors", korvtest::run<TestLocationEditors, korvtest::AppKind::widgets>};

#include "test_location_editors.moc"
