#include <QSignalSpy>
#include <QTest>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"

using korvtest::near;
using korvtest::pixel;

class TestIconButton : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { KorvTheme::setBrightness(Brightness::dark); }

    void pressedByMouseAndKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void pressedByMouseAndKeys()
    {
        QFETCH(int, key);
        KorvIconButton button({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Refresh everything")});
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.toolTip(), QStringLiteral("Refresh everything"));
        QCOMPARE(button.size(), QSize(34, 34));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        button.setFocus();
        QTest::keyClick(&button, Qt::Key(key));
        QCOMPARE(clicks.size(), 2);

        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key(key));
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
    }

    void coloursFollowTheBrightnessAtPaint()
    {
        korvtest::PaintHost host(QSize(60, 60));
        auto* button =
            new KorvIconButton({.icon = KorvIcons::refresh, .colour = [] { return KorvColors::danger(); }}, &host);
        button->move(13, 13);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(button->glyphColour(), KorvColors::danger());
        const QColor darkCorner = pixel(host, QPoint(15, 30));
        KorvTheme::setBrightness(Brightness::light);
        QCOMPARE(button->glyphColour(), KorvColors::danger());
        QVERIFY(!near(pixel(host, QPoint(15, 30)), darkCorner, 4));
        button->setEnabled(false);
        QCOMPARE(button->glyphColour(), KorvColors::muted());
    }
};

const korvtest::SuiteRegistration testIconButtonSuite{"test_icon_button",
                                                      korvtest::run<TestIconButton, korvtest::AppKind::widgets>};

#include "test_icon_button.moc"
