#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include "korv_style.h"
#include "paint_check.h"
#include "run_task.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/field_hint.h"
#include "widgets/icons.h"
#include "widgets/prompt_field.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"

namespace {

QLineEdit* promptField(QWidget* window)
{
    QWidget* prompt = window->findChild<QWidget*>(QStringLiteral("korvTextPrompt"));
    return prompt ? prompt->findChild<QLineEdit*>() : nullptr;
}

QList<QWidget*> toasts(QWidget* window)
{
    QList<QWidget*> shown;
    for (QWidget* toast : window->findChildren<QWidget*>(QStringLiteral("korvToast"), Qt::FindDirectChildrenOnly)) {
        if (toast->isVisible()) {
            shown.append(toast);
        }
    }
    return shown;
}

QString toastText(QWidget* toast)
{
    return toast->findChild<QLabel*>()->text();
}

// A window with a page and a field beneath anything shown over it.
struct Window
{
    Window()
    {
        window.resize(800, 600);
        page = new QWidget(&window);
        page->setGeometry(window.rect());
        beneath = new QLineEdit(page);
        beneath->setGeometry(20, 20, 200, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QWidget* page = nullptr;
    QLineEdit* beneath = nullptr;
};

enum class Answer { saveButton, enter, cancelButton, escape, scrimClick };

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestPromptToast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    void answers_data()
    {
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("save keeps spaces")
            << false << "  Tokyo 2 " << Answer::saveButton << std::optional<QString>(QStringLiteral("old  Tokyo 2 "));
        QTest::newRow("enter saves") << false << "x" << Answer::enter << std::optional<QString>(QStringLiteral("oldx"));
        QTest::newRow("cancel after a change")
            << false << "changed" << Answer::cancelButton << std::optional<QString>();
        QTest::newRow("escape") << false << "changed" << Answer::escape << std::optional<QString>();
        QTest::newRow("click beside the box") << false << "changed" << Answer::scrimClick << std::optional<QString>();
        QTest::newRow("numeric drops letters")
            << true << "a1b2c3" << Answer::enter << std::optional<QString>(QStringLiteral("123"));
    }

    void answers()
    {
        QFETCH(bool, numeric);
        QFETCH(QString, typed);
        QFETCH(Answer, answer);
        QFETCH(std::optional<QString>, expected);

        Window host;
        const QString initial = numeric ? QString() : QStringLiteral("old");
        auto task = promptForText(host.page, initial, QStringLiteral("Name this location"),
                                  {.hint = QStringLiteral("Tokyo"), .numeric = numeric});
        QLineEdit* field = promptField(&host.window);
        QVERIFY(field);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->text(), initial);
        QCOMPARE(field->placeholderText(), QStringLiteral("Tokyo"));
        field->setCursorPosition(field->text().size());
        QTest::keyClicks(field, typed);
        if (numeric) {
            // Digits of other scripts are no ASCII digits either.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u0663"));
            QApplication::sendEvent(field, &press);
        }

        QWidget* prompt = host.window.findChild<QWidget*>(QStringLiteral("korvTextPrompt"));
        switch (answer) {
        case Answer::saveButton:
        case Answer::cancelButton: {
            const QString label = answer == Answer::saveButton ? QStringLiteral("Save") : QStringLiteral("Cancel");
            QAbstractButton* button = nullptr;
            for (QAbstractButton* candidate : prompt->findChildren<QAbstractButton*>()) {
                if (candidate->text() == label) {
                    button = candidate;
                }
            }
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        }
        case Answer::enter:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case Answer::escape:
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        case Answer::scrimClick:
            QTest::mouseClick(prompt, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        }
        const std::optional<QString> result = korvtest::runTask(std::move(task));
        QCOMPARE(result, expected);
        QTRY_VERIFY(!host.window.findChild<QWidget*>(QStringLiteral("korvTextPrompt")));
    }

    // The field wears the theme's input look: filled `surface2`, corners of 12, the accent outline while focused.
    void fieldTakesTheInputLook_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("dark") << Brightness::dark;
        QTest::newRow("light") << Brightness::light;
    }
    void fieldTakesTheInputLook()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        Window host;
        auto task = promptForText(host.page, QString(), QStringLiteral("Title"));
        QLineEdit* field = promptField(&host.window);
        QVERIFY(field);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        const QImage image = host.window.grab().toImage();
        const QPoint corner = field->mapTo(&host.window, QPoint(0, 0));
        const int middle = field->height() / 2;
        QVERIFY(korvtest::near(image.pixelColor(corner), KorvColors::surface())); // the box, past the round corner
        QVERIFY(korvtest::near(image.pixelColor(corner + QPoint(0, middle)), KorvColors::accent()));
        QVERIFY(korvtest::near(image.pixelColor(corner + QPoint(6, middle)), KorvColors::surface2()));
        // The text (where the cursor stands) starts inside the padding.
        QVERIFY(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() >= 14);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>());
        KorvTheme::setBrightness(Brightness::dark);
    }

    void searchFieldClearsAndFollowsThePalette()
    {
        Window host;
        auto* field = new PromptField(QString(), host.page);
        field->setLeadingGlyph(KorvIcons::search);
        field->setClearable(true);
        field->setGeometry(20, 80, 240, 40);
        field->show();
        QVERIFY(field->clearButton()->isHidden());
        const int bare = field->textMargins().right();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("berlin"));
        QVERIFY(field->clearButton()->isVisible());
        QVERIFY(field->textMargins().right() > bare);
        // The text starts after the glyph.
        QVERIFY(field->textMargins().left() > 17);
        QTest::mouseClick(field->clearButton(), Qt::LeftButton);
        QCOMPARE(field->text(), QString());
        QVERIFY(field->clearButton()->isHidden());
        QCOMPARE(QApplication::focusWidget(), field);
        // The cross is the stop after the field while it shows; Escape empties the field as well.
        QCOMPARE(field->clearButton()->focusPolicy(), Qt::TabFocus);
        QTest::keyClicks(field, QStringLiteral("rome"));
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field->clearButton());
        QTest::keyClick(field->clearButton(), Qt::Key_Space);
        QCOMPARE(field->text(), QString());
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(field, QStringLiteral("oslo"));
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(field->text(), QString());

        // A brightness change reaches the field as a new palette from above.
        KorvTheme::setBrightness(Brightness::light);
        host.window.setPalette(buildKorvTheme(Brightness::light).palette);
        QCOMPARE(field->palette().color(QPalette::Text), KorvColors::text());
        KorvTheme::setBrightness(Brightness::dark);
        host.window.setPalette(buildKorvTheme(Brightness::dark).palette);
        QCOMPARE(field->palette().color(QPalette::Text), KorvColors::text());
    }

    // A source named with a flag emoji, renamed: the field shows the pair as its two capitals, never as boxes.
    void flagEmojiInTheFieldShowsLetters()
    {
        Window host;
        const QString name = QStringLiteral("\U0001F1E9\U0001F1EA Frankfurt");
        auto task = promptForText(host.page, name, QStringLiteral("Rename source"));
        QLineEdit* field = promptField(&host.window);
        QVERIFY(field);
        QCOMPARE(field->text(), name);
        QTextLayout layout(field->text(), field->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int letters = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            QVERIFY(!run.glyphIndexes().contains(0));
            letters += run.rawFont().familyName() == u"RegionalLetters"_qs ? int(run.glyphIndexes().size()) : 0;
        }
        QCOMPARE(letters, 2);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>());
    }

    void savingAnEmptyFieldGivesEmptyText()
    {
        Window host;
        auto task = promptForText(host.page, QStringLiteral("abc"), QStringLiteral("Title"));
        QLineEdit* field = promptField(&host.window);
        field->clear();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>(QString()));
    }

    // Keys and clicks meant for the page beneath never reach it while the prompt shows.
    void nothingBeneathTakesInput()
    {
        Window host;
        auto task = promptForText(host.page, QString(), QStringLiteral("Title"));
        QTest::keyClicks(host.beneath, QStringLiteral("leak"));
        QTest::mouseClick(host.beneath, Qt::LeftButton);
        QCOMPARE(host.beneath->text(), QString());
        QLineEdit* field = promptField(&host.window);
        QVERIFY(field);
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != host.beneath);
        QTest::keyClick(promptField(&host.window), Qt::Key_Escape);
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>());
        QTest::keyClicks(host.beneath, QStringLiteral("ok"));
        QCOMPARE(host.beneath->text(), QStringLiteral("ok"));
    }

    // Whatever goes first, the caller always hears back, once.
    void completesWhenItsPageOrWindowGoes_data()
    {
        QTest::addColumn<bool>("wholeWindow");
        QTest::newRow("page deleted") << false;
        QTest::newRow("window deleted") << true;
    }

    void completesWhenItsPageOrWindowGoes()
    {
        QFETCH(bool, wholeWindow);
        auto host = std::make_unique<Window>();
        auto task = promptForText(host->page, QStringLiteral("abc"), QStringLiteral("Title"));
        if (wholeWindow) {
            host.reset();
        } else {
            delete host->page;
            QTRY_VERIFY(!host->window.findChild<QWidget*>(QStringLiteral("korvTextPrompt")));
        }
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>());
    }

    void toastsReplaceEachOther()
    {
        Window host;
        showKorvToast(host.page, QStringLiteral("Saved"));
        QList<QWidget*> shown = toasts(&host.window);
        QCOMPARE(shown.size(), 1);
        QPointer<QWidget> first = shown.first();
        // Bottom centre, 16 px up, at most 560 wide.
        QCOMPARE(first->width(), 560);
        QCOMPARE(first->geometry().center().x(), host.window.rect().center().x());
        QCOMPARE(first->geometry().bottom() + 1, host.window.height() - 16);

        showKorvToast(host.page, QStringLiteral("<b>Failed</b>"), true);
        shown = toasts(&host.window);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first() != first.data());
        // Panel texts show as written.
        QCOMPARE(toastText(shown.first()), QStringLiteral("<b>Failed</b>"));
        QCOMPARE(shown.first()->findChild<QLabel*>()->textFormat(), Qt::PlainText);
        // The replaced toast goes with its timer, so nothing of it can close its successor.
        QTRY_VERIFY(first.isNull());
        const QList<QTimer*> timers = shown.first()->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QVERIFY(timers.first()->remainingTime() > 2000);

        host.window.resize(400, 300);
        QTRY_COMPARE(shown.first()->width(), 400 - 32);
        QTRY_VERIFY_WITH_TIMEOUT(toasts(&host.window).isEmpty(), 6000);
    }

    void toastLooks_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<char32_t>("glyph");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<qreal>("textSize");
        QTest::newRow("done") << 0 << KorvIcons::checkCircleOutline << false << 13.0;
        QTest::newRow("notice") << 1 << KorvIcons::infoOutline << false << 13.0;
        QTest::newRow("error") << 2 << KorvIcons::errorOutline << false << 13.0;
        QTest::newRow("plain") << 3 << char32_t(0) << true << 12.5;
        QTest::newRow("plain failure") << 4 << KorvIcons::errorOutline << true << 12.5;
    }

    // A notice or a failure never shows the tick; the quieter toast is a surface box in ui 12.5.
    void toastLooks()
    {
        QFETCH(int, kind);
        QFETCH(char32_t, glyph);
        QFETCH(bool, plain);
        QFETCH(qreal, textSize);
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            Window host;
            const QString text = QStringLiteral("Reconnect for this to take effect");
            switch (kind) {
            case 0:
                showKorvToast(host.page, text);
                break;
            case 1:
                showKorvToast(host.page, text, ToastTone::notice);
                break;
            case 2:
                showKorvToast(host.page, text, true);
                break;
            default:
                showPlainToast(host.page, text, kind == 4);
            }
            QWidget* toast = toasts(&host.window).value(0);
            QVERIFY(toast);
            QLabel* label = toast->findChild<QLabel*>();
            QCOMPARE(label->font().pointSizeF() / 0.75, textSize);
            // Left of the text: the glyph's room, or the plain 16 px.
            QCOMPARE(label->geometry().left(), glyph ? 16 + 16 + 10 : 16);
            const QColor fill = korvtest::pixel(*toast, QPoint(toast->width() - 8, toast->height() / 2));
            QVERIFY2(korvtest::near(fill, plain ? KorvColors::surface() : KorvColors::elev()), qPrintable(fill.name()));
            if (glyph) {
                // The glyph shown is the one that, painted alone on the box's fill, looks most like it.
                const QRect area(16, toast->height() / 2 - 10, 16, 20);
                const QImage shown = toast->grab(area).toImage();
                const auto difference = [&](char32_t candidate) {
                    QImage alone(shown.size(), QImage::Format_ARGB32_Premultiplied);
                    alone.setDevicePixelRatio(shown.devicePixelRatio());
                    alone.fill(fill);
                    {
                        QPainter painter(&alone);
                        painter.setRenderHint(QPainter::Antialiasing);
                        const QColor colour =
                            candidate == KorvIcons::errorOutline ? KorvColors::danger() : KorvColors::accent();
                        KorvIcons::paint(painter, QPointF(8, toast->height() / 2.0 - area.top()), candidate, 16,
                                         colour);
                    }
                    return korvtest::largestDifference(alone, shown.convertToFormat(alone.format())).first;
                };
                const int own = difference(glyph);
                for (const char32_t other :
                     {KorvIcons::checkCircleOutline, KorvIcons::infoOutline, KorvIcons::errorOutline}) {
                    if (other != glyph) {
                        QVERIFY2(own < difference(other),
                                 qPrintable(QStringLiteral("%1 vs %2").arg(own).arg(difference(other))));
                    }
                }
            }
        }
        KorvTheme::setBrightness(Brightness::dark);
    }

    // The prompt's hint is ui 13.5 in `muted` over a mono field; its helper's lines stand 1.5 apart.
    void promptHintAndHelper()
    {
        Window host;
        auto task = promptForText(host.page, QString(), QStringLiteral("Install core from a file"),
                                  {.hint = QStringLiteral("C:\\Users"),
                                   .helper = QStringLiteral("Download the sing-box release for your platform, unzip "
                                                            "it, and paste the full path to sing-box here.")});
        QLineEdit* field = promptField(&host.window);
        QVERIFY(field);
        QCOMPARE(field->palette().color(QPalette::PlaceholderText).alpha(), 0);
        QImage shown = field->grab().toImage();
        bool muted = false;
        for (int x = 0; x < shown.width() && !muted; ++x) {
            muted = korvtest::near(shown.pixelColor(x, shown.height() / 2), KorvColors::muted(), 12);
        }
        QVERIFY(muted);
        auto* helper = host.window.findChild<QWidget*>(QStringLiteral("promptHelperLabel"));
        QVERIFY(helper);
        const qreal line = 11.5 * 1.5;
        const int lines = helper->height() / qFloor(line);
        QVERIFY(lines >= 2);
        QCOMPARE(helper->height(), qCeil(lines * line));
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(korvtest::runTask(std::move(task)), std::optional<QString>());

        // A multi-line field's hint takes the same style, not its mono text's.
        QPlainTextEdit area;
        area.setFont(KorvText::mono(12.5).font);
        area.setPlaceholderText(QStringLiteral("youtube.com, 203.0.113.0/24"));
        area.resize(300, 80);
        FieldHint::attach(&area);
        QCOMPARE(area.palette().color(QPalette::PlaceholderText).alpha(), 0);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const auto mutedPixels = [&area] {
            const QImage shown = area.grab().toImage();
            int count = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    count += korvtest::near(shown.pixelColor(x, y), KorvColors::muted(), 12) ? 1 : 0;
                }
            }
            return count;
        };
        QVERIFY(mutedPixels() > 20);
        // Any text ends the hint; a blank one leaves no glyph edge to be taken for it.
        area.setPlainText(QStringLiteral(" "));
        QCOMPARE(mutedPixels(), 0);
        // The field's own text still shows beneath the hint's painter.
        area.setPlainText(QStringLiteral("WWWW"));
        const QImage typed = area.grab().toImage();
        int inked = 0;
        for (int y = 0; y < typed.height(); ++y) {
            for (int x = 0; x < typed.width(); ++x) {
                inked += korvtest::near(typed.pixelColor(x, y), area.palette().color(QPalette::Text), 40) ? 1 : 0;
            }
        }
        QVERIFY2(inked > 10, qPrintable(QString::number(inked)));
    }

    // Tooltips take the theme's look: an `elev` box with a 1 px `border` outline, radius 8, ui 12 in `text2`.
    void tooltipLook()
    {
        QApplication::setStyle(new KorvStyle);
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            Window host;
            QToolTip::showText(host.window.mapToGlobal(QPoint(40, 40)), QStringLiteral("Refresh everything"),
                               &host.window);
            QWidget* tip = nullptr;
            QTRY_VERIFY((tip = [] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (widget->inherits("QTipLabel") && widget->isVisible()) {
                        return widget;
                    }
                }
                return static_cast<QWidget*>(nullptr);
            }()));
            QCOMPARE(tip->font().pointSizeF() / 0.75, 12.0);
            QCOMPARE(tip->font().family(), QStringLiteral("DMSans"));
            QCOMPARE(tip->palette().color(QPalette::ToolTipText), KorvColors::text2());
            QVERIFY(tip->testAttribute(Qt::WA_TranslucentBackground));
            QImage picture(tip->size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            tip->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
            // Inside: `elev`; on the edge's middle: the outline; the corner's own pixel stays clear.
            QVERIFY(korvtest::near(picture.pixelColor(3, tip->height() / 2), KorvColors::elev()));
            QVERIFY2(korvtest::near(picture.pixelColor(tip->width() / 2, 0), KorvColors::border(), 24),
                     qPrintable(picture.pixelColor(tip->width() / 2, 0).name(QColor::HexArgb)));
            QCOMPARE(picture.pixelColor(0, 0).alpha(), 0);
            const QPointer<QWidget> shownTip(tip);
            QToolTip::hideText();
            QTRY_VERIFY(!shownTip || !shownTip->isVisible());
        }
        KorvTheme::setBrightness(Brightness::dark);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    void copiesAndReadsBack()
    {
        Window host;
        copyToClipboard(host.page, QStringLiteral("core log line"), QStringLiteral("Core log copied"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("core log line"));
        QList<QWidget*> shown = toasts(&host.window);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(toastText(shown.first()), QStringLiteral("Core log copied"));
        // A coarse timer may report a little past its interval as remaining: ask for the interval itself.
        const QTimer* timer = shown.first()->findChildren<QTimer*>().first();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 2000);

        // A clipboard that does not take the text (here: a selection the platform lacks) says so.
        QVERIFY(!QGuiApplication::clipboard()->supportsSelection());
        copyToClipboard(host.page, QStringLiteral("details"), QStringLiteral("Error details copied"),
                        QClipboard::Selection);
        shown = toasts(&host.window);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(toastText(shown.first()), QStringLiteral("Could not copy to the clipboard."));
    }
};

const korvtest::SuiteRegistration testPromptToastSuite{"test_prompt_toast",
                                                       korvtest::run<TestPromptToast, korvtest::AppKind::widgets>};

#include "test_prompt_toast.moc"
