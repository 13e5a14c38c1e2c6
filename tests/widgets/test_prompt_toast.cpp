#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "paint_check.h"
#include "run_task.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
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
        // Tab leaves the field for what follows; the cross is never a stop.
        QCOMPARE(field->clearButton()->focusPolicy(), Qt::NoFocus);

        // A brightness change reaches the field as a new palette from above.
        KorvTheme::setBrightness(Brightness::light);
        host.window.setPalette(buildKorvTheme(Brightness::light).palette);
        QCOMPARE(field->palette().color(QPalette::Text), KorvColors::text());
        KorvTheme::setBrightness(Brightness::dark);
        host.window.setPalette(buildKorvTheme(Brightness::dark).palette);
        QCOMPARE(field->palette().color(QPalette::Text), KorvColors::text());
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
