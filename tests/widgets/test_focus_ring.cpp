#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPainterPath>
#include <QTest>
#include <QtMath>

#include "paint_check.h"
#include "screens/entry_tile.h"
#include "screens/home_connect_button.h"
#include "screens/home_detailed_parts.h"
#include "screens/simple_server_card.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/motion.h"
#include "widgets/notice_chip.h"

using korvtest::pixel;

Q_DECLARE_METATYPE(std::function<QWidget*(QWidget*)>)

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

// The pixels whose centres lie inside the rounded box.
QList<QPoint> insideBox(const QRectF& box, qreal radius)
{
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    QList<QPoint> inside;
    for (int y = qFloor(box.top()); y < qCeil(box.bottom()); ++y) {
        for (int x = qFloor(box.left()); x < qCeil(box.right()); ++x) {
            if (shape.contains(QPointF(x + 0.5, y + 0.5))) {
                inside.append(QPoint(x, y));
            }
        }
    }
    return inside;
}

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
        const QColor outside = pixel(view.host, QPoint(left - 6, middle));
        const QColor ring = pixel(view.host, QPoint(left - 3, middle));
        const QColor gap = pixel(view.host, QPoint(left - 1, middle));
        QVERIFY2(contrast(ring, outside) >= 3, qPrintable(QString::number(contrast(ring, outside))));
        QVERIFY2(contrast(ring, gap) >= 3, qPrintable(QString::number(contrast(ring, gap))));
        // The main action's glow and sheen tint its gap and fill; the contrasts above still hold.
        if (kind == Kind::accent || kind == Kind::danger) {
            const QColor fill = pixel(view.host, QPoint(left + 8, middle));
            QCOMPARE(fill, kind == Kind::danger ? KorvColors::danger() : KorvColors::accent());
            QVERIFY(korvtest::near(gap, KorvColors::bg()));
        }
    }

    // The ring lies outside the control's box: a focused control keeps its place, its size and every pixel of
    // its box; only what lies around it changes.
    void focusLeavesTheBoxAsItIs_data()
    {
        QTest::addColumn<std::function<QWidget*(QWidget*)>>("make");
        QTest::addColumn<qreal>("radius");
        const auto sized = [](QWidget* control, QSize size) {
            control->setFixedSize(size);
            return control;
        };
        QTest::newRow("icon button") << std::function<QWidget*(QWidget*)>([](QWidget* parent) {
            return new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Boxed")}, parent);
        }) << qreal(10);
        for (const auto& [name, look] :
             {std::pair{"filled button", KorvButton::Look::filled}, {"outlined button", KorvButton::Look::outlined}}) {
            QTest::newRow(name) << std::function<QWidget*(QWidget*)>([sized, look](QWidget* parent) {
                return sized(new KorvButton({.text = QStringLiteral("Save"), .look = look, .radius = 10}, parent),
                             {120, 40});
            }) << qreal(10);
        }
        QTest::newRow("main action") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            return sized(new PrimaryActionButton({.label = QStringLiteral("Connect")}, parent), {160, 44});
        }) << qreal(11);
        QTest::newRow("entry tile") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            return sized(new EntryTile(KorvIcons::add, QStringLiteral("Add"), parent), {150, 74});
        }) << qreal(14);
        QTest::newRow("notice chip") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            auto* chip = new NoticeChip(
                QStringLiteral("Fix it"), KorvIcons::refresh, {.colour = KorvColors::warn()}, [] {}, parent);
            return sized(chip, chip->sizeHint());
        }) << qreal(8);
        QTest::newRow("connect button") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            return sized(new HomeConnectButton(
                             {.label = QStringLiteral("Connect")}, [] {}, parent),
                         {180, 52});
        }) << qreal(12);
        QTest::newRow("bar button") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            auto* button = new HomeBarButton(parent);
            button->setOptions({.label = QStringLiteral("Disconnect"), .onTap = [] {}, .danger = true});
            return sized(button, button->sizeHint());
        }) << qreal(8);
        QTest::newRow("server panel") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            return sized(new HomeServerCard(parent), {150, 60});
        }) << qreal(12);
        QTest::newRow("server card") << std::function<QWidget*(QWidget*)>([sized](QWidget* parent) {
            auto* card = new SimpleServerCard([] {}, parent);
            card->setFixedWidth(150);
            return card->findChild<QWidget*>(QStringLiteral("serverCard"));
        }) << qreal(16);
    }
    void focusLeavesTheBoxAsItIs()
    {
        QFETCH(std::function<QWidget*(QWidget*)>, make);
        QFETCH(qreal, radius);
        // Still pictures: a sheen or a glow would differ between any two grabs.
        setReducedMotionOverride(true);
        korvtest::PaintHost host(QSize(260, 120));
        auto* first = new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("First")}, &host);
        first->move(10, 10);
        QWidget* control = make(&host);
        QWidget* placed = control->isWindow() || control->parentWidget() == &host ? control : control->parentWidget();
        placed->move(60, 40);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        const auto picture = [&] {
            QApplication::processEvents();
            return host.grab().toImage();
        };
        QTest::mouseClick(first, Qt::LeftButton);
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(control->hasFocus());
        QVERIFY(FocusRing::shows(*control));
        const QImage ringed = picture();
        // A click elsewhere keeps the focus and hides the ring.
        QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(250, 110));
        QVERIFY(control->hasFocus());
        QVERIFY(!FocusRing::shows(*control));
        const QImage plain = picture();

        const QRect box(control->mapTo(&host, QPoint(0, 0)), control->size());
        const qreal ratio = ringed.devicePixelRatio();
        const QRectF scaled(QPointF(box.topLeft()) * ratio, QSizeF(box.size()) * ratio);
        for (const QPoint at : insideBox(scaled, radius * ratio)) {
            QVERIFY2(ringed.pixel(at) == plain.pixel(at),
                     qPrintable(QStringLiteral("%1,%2 differs inside the box").arg(at.x()).arg(at.y())));
        }
        // The ring shows beside the box, apart from it by the gap.
        const QPoint beside(qRound((box.left() - 3) * ratio), qRound((box.center().y()) * ratio));
        QVERIFY(ringed.pixel(beside) != plain.pixel(beside));
        setReducedMotionOverride(std::nullopt);
    }

    // A click gives the focus without the ring; Tab, Shift+Tab and a key pressed afterwards show it.
    void ringShowsForTheKeyboardOnly()
    {
        RingHost view(Kind::accent);
        QVERIFY(QTest::qWaitForWindowActive(&view.host));
        const QPoint ringAt(view.control->x() - 3, view.control->y() + view.control->height() / 2);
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
