#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"

Q_DECLARE_METATYPE(Brightness)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(AppThemeMode)

namespace {

using Getter = QColor (*)();

const QList<std::pair<const char*, Getter>> allGetters = {
    {"accent", &KorvColors::accent},
    {"accentHi", &KorvColors::accentHi},
    {"accentLo", &KorvColors::accentLo},
    {"accentDeep", &KorvColors::accentDeep},
    {"accentTint", &KorvColors::accentTint},
    {"onAccent", &KorvColors::onAccent},
    {"bg", &KorvColors::bg},
    {"surface", &KorvColors::surface},
    {"surface2", &KorvColors::surface2},
    {"elev", &KorvColors::elev},
    {"border", &KorvColors::border},
    {"borderSoft", &KorvColors::borderSoft},
    {"text", &KorvColors::text},
    {"text2", &KorvColors::text2},
    {"muted", &KorvColors::muted},
    {"danger", &KorvColors::danger},
    {"dangerSurface", &KorvColors::dangerSurface},
    {"warn", &KorvColors::warn},
    {"warnDeep", &KorvColors::warnDeep},
    {"onWarn", &KorvColors::onWarn},
    {"onIdle", &KorvColors::onIdle},
    {"upload", &KorvColors::upload},
    {"land", &KorvColors::land},
    {"landStroke", &KorvColors::landStroke},
    {"orbIdleFrom", &KorvColors::orbIdleFrom},
    {"orbIdleTo", &KorvColors::orbIdleTo},
    {"orbIdleRing", &KorvColors::orbIdleRing},
    {"vless", &KorvColors::vless},
    {"vmess", &KorvColors::vmess},
    {"trojan", &KorvColors::trojan},
    {"shadowsocks", &KorvColors::shadowsocks},
};

QPalette paletteWithWindow(const QColor& window)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

// QFont keeps letter spacing in 1/64 px.
bool nearSpacing(const QFont& font, qreal spacing)
{
    return std::abs(font.letterSpacing() - spacing) <= 1.0 / 64;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void init() { KorvTheme::setBrightness(Brightness::dark); }

    void parseMode_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<AppThemeMode>("mode");
        QTest::newRow("dark") << std::optional<QString>(u"dark"_qs) << AppThemeMode::dark;
        QTest::newRow("light") << std::optional<QString>(u"light"_qs) << AppThemeMode::light;
        QTest::newRow("system") << std::optional<QString>(u"system"_qs) << AppThemeMode::system;
        QTest::newRow("capitalised") << std::optional<QString>(u"Dark"_qs) << AppThemeMode::system;
        QTest::newRow("padded") << std::optional<QString>(u" dark"_qs) << AppThemeMode::system;
        QTest::newRow("empty") << std::optional<QString>(u""_qs) << AppThemeMode::system;
        QTest::newRow("other") << std::optional<QString>(u"sepia"_qs) << AppThemeMode::system;
        QTest::newRow("none") << std::optional<QString>() << AppThemeMode::system;
    }
    void parseMode()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(AppThemeMode, mode);
        QCOMPARE(parseAppThemeMode(name), mode);
    }

    void modeNamesRoundTrip()
    {
        for (const AppThemeMode mode : {AppThemeMode::system, AppThemeMode::light, AppThemeMode::dark}) {
            QCOMPARE(parseAppThemeMode(appThemeModeName(mode)), mode);
        }
        QCOMPARE(appThemeModeName(AppThemeMode::system), u"system"_qs);
    }

    void pingColour_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<std::optional<int>>("ms");
        QTest::addColumn<QString>("expected");
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            const char* side = brightness == Brightness::dark ? "dark " : "light ";
            const auto row = [&](const char* name, std::optional<int> ms, const char* expected) {
                QTest::newRow(QByteArray(side).append(name).constData()) << brightness << ms << expected;
            };
            row("none", std::nullopt, "muted");
            row("0", 0, "accent");
            row("24", 24, "accent");
            row("25", 25, "warn");
            row("49", 49, "warn");
            row("50", 50, "danger");
            row("4000", 4000, "danger");
            row("failed", -1, "danger");
        }
    }
    void pingColour()
    {
        QFETCH(Brightness, brightness);
        QFETCH(std::optional<int>, ms);
        QFETCH(QString, expected);
        KorvTheme::setBrightness(brightness);
        const QHash<QString, Getter> byName = {
            {u"muted"_qs, &KorvColors::muted},
            {u"accent"_qs, &KorvColors::accent},
            {u"warn"_qs, &KorvColors::warn},
            {u"danger"_qs, &KorvColors::danger},
        };
        QCOMPARE(::pingColour(ms), byName.value(expected)());
    }

    void protoColor_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        const auto argb = [](QRgb value) { return QColor::fromRgba(value); };
        QTest::newRow("vless") << u"vless"_qs << argb(0xFF4FDCC0) << argb(0xFF00806C);
        QTest::newRow("VLESS") << u"VLESS"_qs << argb(0xFF4FDCC0) << argb(0xFF00806C);
        QTest::newRow("vmess") << u"VMess"_qs << argb(0xFF7FB0F5) << argb(0xFF2C63B4);
        QTest::newRow("trojan") << u"trojan"_qs << argb(0xFFF08A6E) << argb(0xFFB2532F);
        QTest::newRow("shadowsocks") << u"shadowsocks"_qs << argb(0xFFE9BE5A) << argb(0xFF8A6608);
        QTest::newRow("SS") << u"SS"_qs << argb(0xFFE9BE5A) << argb(0xFF8A6608);
        QTest::newRow("empty") << u""_qs << argb(0xFFB6BCC7) << argb(0xFF524B41);
        QTest::newRow("hysteria2") << u"hysteria2"_qs << argb(0xFFB6BCC7) << argb(0xFF524B41);
    }
    void protoColor()
    {
        QFETCH(QString, protocol);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        QCOMPARE(KorvColors::protoColor(protocol), dark);
        KorvTheme::setBrightness(Brightness::light);
        QCOMPARE(KorvColors::protoColor(protocol), light);
    }

    void tintAndShadowReplaceAlpha()
    {
        QColor expected(Qt::white);
        expected.setAlphaF(0.07f);
        QCOMPARE(KorvColors::tint(0.07), expected);
        QCOMPARE(KorvColors::shadow(0.4).alphaF(), 0.4f);
        QCOMPARE(KorvColors::shadow(0.4).rgb(), QColor(Qt::black).rgb());

        KorvTheme::setBrightness(Brightness::light);
        const QColor tint = KorvColors::tint(0.1);
        QCOMPARE(tint.rgb(), QColor::fromRgb(0x4A3F30).rgb());
        QCOMPARE(tint.alpha(), qRound(0.1 * 255));
        const QColor shadow = KorvColors::shadow(0.4);
        QCOMPARE(shadow.rgb(), QColor(Qt::black).rgb());
        QCOMPARE(shadow.alpha(), qRound(0.14 * 255));
    }

    void everyGetterSwitches()
    {
        QSet<QRgb> dark;
        QSet<QRgb> light;
        for (const auto& [name, getter] : allGetters) {
            KorvTheme::setBrightness(Brightness::dark);
            QVERIFY(KorvTheme::isDark());
            const QColor darkValue = getter();
            KorvTheme::setBrightness(Brightness::light);
            QVERIFY(!KorvTheme::isDark());
            const QColor lightValue = getter();
            QVERIFY2(darkValue != lightValue, name);
            dark.insert(darkValue.rgba());
            light.insert(lightValue.rgba());
        }
        QCOMPARE(allGetters.size(), 31);
        // Light keeps white for two "on" colours; everything else is its own value.
        QCOMPARE(dark.size(), 31);
        QCOMPARE(light.size(), 30);
        KorvTheme::setBrightness(Brightness::light);
        QCOMPARE(KorvColors::onAccent(), QColor(Qt::white));
        QCOMPARE(KorvColors::onWarn(), QColor(Qt::white));
        QCOMPARE(KorvColors::accentTint().alpha(), 0x1F);
        KorvTheme::setBrightness(Brightness::dark);
        QCOMPARE(KorvColors::accentTint().alpha(), 0x24);
    }

    void weight_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("fontWeight");
        QTest::newRow("400") << 400 << 400;
        QTest::newRow("650") << 650 << 600;
        QTest::newRow("999") << 999 << 900;
        QTest::newRow("1000") << 1000 << 400;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("50") << 50 << 400;
        QTest::newRow("negative") << -300 << 400;
    }
    void weight()
    {
        QFETCH(int, requested);
        QFETCH(int, fontWeight);
        for (const KorvTextStyle& style :
             {KorvText::ui(13, {.weight = requested}), KorvText::mono(13, {.weight = requested}),
              KorvText::display(13, requested)}) {
            QCOMPARE(int(style.font.weight()), fontWeight);
            QCOMPARE(style.wght, qreal(requested));
        }
    }

    void styles()
    {
        const KorvTextStyle ui = KorvText::ui(12.5, {.height = 1.4});
        QCOMPARE(ui.font.family(), u"DMSans"_qs);
        QCOMPARE(ui.pixelSize(), 12.5);
        QCOMPARE(ui.font.pointSizeF(), 9.375);
        QCOMPARE(ui.height, std::optional<qreal>(1.4));
        QVERIFY(!ui.color);
        QVERIFY(!ui.tabular);
        QVERIFY(nearSpacing(ui.font, 0.0));

        const KorvTextStyle mono = KorvText::mono(11, {.color = KorvColors::muted(), .letterSpacing = 0.3});
        QCOMPARE(mono.font.family(), u"JetBrainsMono"_qs);
        QVERIFY(mono.tabular);
        QCOMPARE(mono.color, std::optional<QColor>(KorvColors::muted()));
        QCOMPARE(mono.font.letterSpacingType(), QFont::AbsoluteSpacing);
        QVERIFY(nearSpacing(mono.font, 0.3));

        const KorvTextStyle display = KorvText::display(17, 600);
        QCOMPARE(display.font.family(), u"SpaceGrotesk"_qs);
        QCOMPARE(display.pixelSize(), 17.0);
        QVERIFY(nearSpacing(display.font, -0.4));
        QCOMPARE(display.font.weight(), QFont::DemiBold);

        const KorvTextStyle label = KorvText::label();
        QCOMPARE(label.font.family(), u"DMSans"_qs);
        QCOMPARE(label.pixelSize(), 11.0);
        QCOMPARE(label.font.weight(), QFont::DemiBold);
        QCOMPARE(label.wght, 600.0);
        QVERIFY(nearSpacing(label.font, 1.1));
        const KorvTextStyle small = KorvText::label({.size = 10});
        QCOMPARE(small.pixelSize(), 10.0);
        QCOMPARE(small.font.weight(), QFont::DemiBold);
        QVERIFY(nearSpacing(small.font, 1.1));
    }

    void themeFollowsBrightness_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("dark") << Brightness::dark;
        QTest::newRow("light") << Brightness::light;
    }
    void themeFollowsBrightness()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        const KorvThemeData theme = buildKorvTheme(brightness);
        QCOMPARE(theme.brightness, brightness);
        QCOMPARE(theme.scaffoldBackground, KorvColors::bg());
        QCOMPARE(theme.scheme.primary, KorvColors::accent());
        QCOMPARE(theme.scheme.onPrimary, KorvColors::onAccent());
        QCOMPARE(theme.divider, KorvColors::borderSoft());
        QCOMPARE(theme.tooltip.text.color, std::optional<QColor>(KorvColors::text2()));
        QCOMPARE(theme.tooltip.outline.radius, 8.0);
        QCOMPARE(theme.toast.content.pixelSize(), 13.0);
        QCOMPARE(theme.input.hint.pixelSize(), 13.5);
        QCOMPARE(theme.input.enabledBorder.width, 1.0);
        QCOMPARE(theme.input.focusedBorder.width, 1.4);
        QCOMPARE(theme.input.focusedBorder.color, KorvColors::accent());
        QCOMPARE(theme.input.focusedErrorBorder.color, KorvColors::danger());
        QCOMPARE(theme.palette.color(QPalette::Window), KorvColors::bg());
        QCOMPARE(theme.palette.color(QPalette::Text), KorvColors::text());
        QCOMPARE(theme.palette.color(QPalette::ToolTipBase), KorvColors::elev());
        QCOMPARE(theme.palette.color(QPalette::Highlight), KorvColors::accent());
    }

    void glowIsBrighterAboveCentre_data() { themeFollowsBrightness_data(); }
    void glowIsBrighterAboveCentre()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            korvPageGlow().paint(painter, image.rect());
        }
        const QColor bg = KorvColors::bg();
        QCOMPARE(image.pixelColor(0, 0).alpha(), 255);
        const auto distanceFromBg = [&](int x, int y) {
            const QColor pixel = image.pixelColor(x, y);
            return std::abs(pixel.red() - bg.red()) + std::abs(pixel.green() - bg.green())
                + std::abs(pixel.blue() - bg.blue());
        };
        // The centre sits at y = 150 - 0.55 * 150 = 67.5.
        const int atCentre = distanceFromBg(200, 67);
        QVERIFY(atCentre > 0);
        QVERIFY(distanceFromBg(200, 40) > distanceFromBg(200, 260));
        QVERIFY(atCentre > distanceFromBg(200, 150));
        QVERIFY(atCentre > distanceFromBg(0, 299));
    }

    void platformBrightnessFollowsPalette()
    {
        const QPalette original = QApplication::palette();
        PlatformBrightnessNotifier notifier;
        QSignalSpy spy(&notifier, &PlatformBrightnessNotifier::changed);

        QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x24)));
        QCOMPARE(platformBrightness(), Brightness::dark);
        QTRY_COMPARE(spy.count(), 1);

        QApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
        QCOMPARE(platformBrightness(), Brightness::light);
        QTRY_COMPARE(spy.count(), 2);

        QApplication::setPalette(original);
    }
};

const korvtest::SuiteRegistration testThemeSuite{"test_theme", korvtest::run<TestTheme, korvtest::AppKind::widgets>};

#include "test_theme.moc"
