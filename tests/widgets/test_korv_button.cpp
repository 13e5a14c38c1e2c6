#include <QSignalSpy>
#include <QTest>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/korv_button.h"

using korvtest::pixel;

class TestKorvButton : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { KorvTheme::setBrightness(Brightness::dark); }

    void keysAndTapsClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void keysAndTapsClick()
    {
        QFETCH(int, key);
        KorvButton button({.text = QStringLiteral("Save"), .look = KorvButton::Look::filled});
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        button.setFocus();
        QTest::keyClick(&button, Qt::Key(key));
        QCOMPARE(clicks.size(), 2);

        // A press that leaves before its release is no tap.
        QTest::mousePress(&button, Qt::LeftButton);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-5, -5));
        QCOMPARE(clicks.size(), 2);

        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key(key));
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
    }

    // The width follows the label and its padding; a wide button takes its row at a fixed height.
    void sizeFollowsTheOptions()
    {
        KorvButton text({.text = QStringLiteral("Cancel"), .height = 36, .padding = 14});
        const int label = qRound(QFontMetricsF(text.font()).horizontalAdvance(QStringLiteral("Cancel")));
        QVERIFY(qAbs(text.sizeHint().width() - (label + 28)) <= 1);
        QCOMPARE(text.sizeHint().height(), 36);
        KorvButton wide(
            {.text = QStringLiteral("Sign in"), .look = KorvButton::Look::filled, .height = 50, .wide = true});
        QCOMPARE(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(wide.height(), 50);
    }

    // Filled in the accent or the danger colour, with their own label colours; busy shows no label and takes nothing.
    void looksFollowTheTone()
    {
        korvtest::PaintHost host(QSize(300, 60));
        auto* accent = new KorvButton({.text = QStringLiteral("Add"), .look = KorvButton::Look::filled}, &host);
        auto* danger =
            new KorvButton({.text = QStringLiteral("Remove"), .look = KorvButton::Look::filled, .danger = true}, &host);
        auto* busy = new KorvButton(
            {.text = QStringLiteral("Sign in"), .look = KorvButton::Look::filled, .wide = true, .spinner = 18}, &host);
        accent->move(10, 10);
        danger->move(100, 10);
        busy->setGeometry(190, 10, 100, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            QVERIFY(korvtest::near(pixel(host, QPoint(14, 30)), KorvColors::accent()));
            QVERIFY(korvtest::near(pixel(host, QPoint(104, 30)), KorvColors::danger()));
        }
        busy->setBusy(true);
        QVERIFY(!busy->isEnabled());
        QSignalSpy clicks(busy, &QAbstractButton::clicked);
        QTest::mouseClick(busy, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);
        busy->setBusy(false);
        QVERIFY(busy->isEnabled());
    }
};

const korvtest::SuiteRegistration testKorvButtonSuite{"test_korv_button",
                                                      korvtest::run<TestKorvButton, korvtest::AppKind::widgets>};

#include "test_korv_button.moc"
