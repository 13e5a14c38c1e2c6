#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QTest>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"

using korvtest::pixel;

namespace {

qreal luminance(QColor colour)
{
    const auto channel = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

qreal contrast(QColor a, QColor b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

enum class Kind { plain, accent, danger, primary };

QWidget* makeControl(Kind kind, QWidget* parent)
{
    if (kind == Kind::plain) {
        return new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Plain")}, parent);
    }
    if (kind == Kind::primary) {
        auto* button = new PrimaryActionButton({.label = QStringLiteral("Connect")}, parent);
        button->setFixedWidth(140);
        return button;
    }
    auto* button = new KorvButton(
        {.text = QStringLiteral("Connect"), .look = KorvButton::Look::filled, .danger = kind == Kind::danger}, parent);
    button->setFixedSize(120, 40);
    return button;
}

// Two controls on the page background: one to start from, and the one under test beside it.
struct RingHost
{
    explicit RingHost(Kind kind)
        : host(QSize(220, 80))
        , first(new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("First")}, &host))
        , control(makeControl(kind, &host))
    {
        first->move(10, 20);
        control->move(60, 20);
        host.show();
        host.activateWindow();
    }
    korvtest::PaintHost host;
    QWidget* first;
    QWidget* control;
};

} // namespace

class TestFocusRing : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { KorvTheme::setBrightness(Brightness::dark); }

    // The ring stands out by 3:1 or more from the gap inside it and the page outside it, in both brightnesses,
    // around a plain control and around accent and danger fills.
    void ringContrastsWithWhatLiesNextToIt_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<Kind>("kind");
        for (const auto& [name, brightness] : {std::pair{"dark", Brightness::dark}, {"light", Brightness::light}}) {
            QTest::addRow("%s plain", name) << brightness << Kind::plain;
            QTest::addRow("%s accent", name) << brightness << Kind::accent;
            QTest::addRow("%s danger", name) << brightness << Kind::danger;
            QTest::addRow("%s main action", name) << brightness << Kind::primary;
        }
    }
    void ringContrastsWithWhatLiesNextToIt()
    {
        QFETCH(Brightness, brightness);
        QFETCH(Kind, kind);
        KorvTheme::setBrightness(brightness);
        RingHost view(kind);
        QVERIFY(QTest::qWaitForWindowActive(&view.host));
        QTest::mouseClick(view.first, Qt::LeftButton);
        QTRY_VERIFY(view.first->hasFocus());
        QTest::keyClick(view.first, Qt::Key_Tab);
        QVERIFY(view.control->hasFocus());
        QVERIFY(FocusRing::shows(*view.control));

        const int middle = view.control->y() + view.control->height() / 2;
        const int left = view.control->x();
        const QColor outside = pixel(view.host, QPoint(left - 2, middle));
        const QColor ring = pixel(view.host, QPoint(left + 1, middle));
        const QColor gap = pixel(view.host, QPoint(left + 3, middle));
        QVERIFY2(contrast(ring, outside) >= 3, qPrintable(QString::number(contrast(ring, outside))));
        QVERIFY2(contrast(ring, gap) >= 3, qPrintable(QString::number(contrast(ring, gap))));
        // The main action's glow and sheen tint its gap and fill; the contrasts above still hold.
        if (kind == Kind::accent || kind == Kind::danger) {
            const QColor fill = pixel(view.host, QPoint(left + 8, middle));
            QCOMPARE(fill, kind == Kind::danger ? KorvColors::danger() : KorvColors::accent());
            QVERIFY(korvtest::near(gap, KorvColors::bg()));
        }
    }

    // A click gives the focus without the ring; Tab, Shift+Tab and a key pressed afterwards show it.
    void ringShowsForTheKeyboardOnly()
    {
        RingHost view(Kind::accent);
        QVERIFY(QTest::qWaitForWindowActive(&view.host));
        const QPoint ringAt(view.control->x() + 1, view.control->y() + view.control->height() / 2);
        const QColor page = pixel(view.host, ringAt);

        QTest::mouseClick(view.control, Qt::LeftButton);
        QTRY_VERIFY(view.control->hasFocus());
        QVERIFY(!FocusRing::shows(*view.control));
        QCOMPARE(pixel(view.host, ringAt), page);

        QTest::keyClick(view.control, Qt::Key_Backtab);
        QVERIFY(view.first->hasFocus());
        QVERIFY(FocusRing::shows(*view.first));
        QTest::keyClick(view.first, Qt::Key_Tab);
        QVERIFY(FocusRing::shows(*view.control));
        QVERIFY(pixel(view.host, ringAt) != page);

        // A click elsewhere hides the ring of the control that keeps the focus; a key brings it back.
        QTest::mouseClick(&view.host, Qt::LeftButton, {}, QPoint(200, 70));
        QVERIFY(view.control->hasFocus());
        QVERIFY(!FocusRing::shows(*view.control));
        QCOMPARE(pixel(view.host, ringAt), page);
        QTest::keyClick(view.control, Qt::Key_Right);
        QVERIFY(FocusRing::shows(*QApplication::focusWidget()));

        // Focus the program hands over keeps the way the user last moved it.
        QTest::mouseClick(view.first, Qt::LeftButton);
        view.control->setFocus(Qt::OtherFocusReason);
        QVERIFY(!FocusRing::shows(*view.control));
    }
};

const korvtest::SuiteRegistration testFocusRingSuite{"test_focus_ring",
                                                     korvtest::run<TestFocusRing, korvtest::AppKind::widgets>};

#include "test_focus_ring.moc"
