/*
 * Paints soft shadows onto transparent canvases and checks the alpha of chosen pixels against a
 * Gaussian falloff, with and without blur. The last test puts BoxShadowEffect on a real child
 * widget and reads a grab of the window, so it covers the painted shadow and the input area
 * together. The image tests end their painter before they read a pixel. No state is shared between
 * tests, so they can run in any order.
 */
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "suite_registry.h"
#include "test_main.h"
#include "widgets/box_shadow_effect.h"
#include "widgets/soft_shadow.h"

namespace {

QImage canvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

} // namespace

class TestSoftShadow : public QObject
{
    Q_OBJECT

private slots:
    // Sigma is half the blur radius, so 20 gives sigma 10 and a reach of 3 * 10 = 30.
    void blurRadiusIsTwiceSigmaDrawnToThreeSigma() { QCOMPARE(SoftShadow::reach(20), 30.0); }

    // Both shapes follow the Gaussian's profile: full inside, about half on the edge, nothing past the reach.
    void shapesFollowTheGaussianProfile_data()
    {
        QTest::addColumn<bool>("circle");
        QTest::addColumn<int>("edgeAlpha"); // a convex edge keeps less than half
        QTest::newRow("circle") << true << 117;
        QTest::newRow("rounded rect") << false << 128;
    }
    void shapesFollowTheGaussianProfile()
    {
        QFETCH(bool, circle);
        QFETCH(int, edgeAlpha);
        QImage image = canvas(400);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            if (circle) {
                SoftShadow::paintCircle(painter, QPointF(200, 200), 100, 40, Qt::black);
            } else {
                SoftShadow::paintRoundedRect(painter, QRectF(100, 100, 200, 200), 10, 40, Qt::black);
            }
        }
        QVERIFY(alphaAt(image, 200, 200) >= 250);
        // The right edge of both shapes lies at x = 300 (200 + 100 for the circle, 100 + 200 for
        // the rectangle), so one probe serves both. With the tolerance the circle may read 111 to
        // 123 and the rectangle 122 to 134.
        QVERIFY(qAbs(alphaAt(image, 300, 200) - edgeAlpha) <= 6);
        QVERIFY(alphaAt(image, 200, 359) <= 2); // one reach (60) past the edge
        QVERIFY(alphaAt(image, 200, 290) > alphaAt(image, 200, 310));
    }

    void noBlurDrawsTheShapeItself()
    {
        QImage image = canvas(100);
        {
            QPainter painter(&image);
            SoftShadow::paintCircle(painter, QPointF(50, 50), 20, 0, Qt::black);
        }
        QCOMPARE(alphaAt(image, 50, 50), 255);
        QCOMPARE(alphaAt(image, 50, 75), 0);
    }

    void effectPaintsPastTheWidgetWhileInputStaysOnIt()
    {
        QWidget host;
        host.resize(200, 200);
        // With a white host, a black shadow shows as a drop in the red channel, and untouched
        // background reads exactly 255.
        host.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        host.setPalette(palette);
        auto* box = new QWidget(&host);
        box->setGeometry(75, 75, 50, 50);
        box->setGraphicsEffect(new BoxShadowEffect([] { return BoxShadowEffect::Look{Qt::black, 20, 8}; }));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const QImage shot = host.grab().toImage();
        QVERIFY(qRed(shot.pixel(100, 70)) < 230); // 5 px above the box: shadow
        QCOMPARE(qRed(shot.pixel(100, 10)), 255); // past the reach: nothing
        QCOMPARE(box->size(), QSize(50, 50));
        // The shadow lies outside the box's geometry, so a hit test there finds no child.
        QCOMPARE(host.childAt(100, 70), nullptr);
    }
};

const korvtest::SuiteRegistration testSoftShadowSuite{"test_soft_shadow",
                                                      korvtest::run<TestSoftShadow, korvtest::AppKind::widgets>};

#include "test_soft_shadow.moc"
