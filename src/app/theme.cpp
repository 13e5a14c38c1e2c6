#include "theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>
#include <QSettings>
#include <QVariant>

#include "base/colour_mix.h"

namespace {

QColor pick(QRgb dark, QRgb light)
{
    return QColor::fromRgba(KorvTheme::isDark() ? dark : light);
}

// Whole hundreds from 100 to 900 name a weight; anything else falls back to regular.
QFont::Weight fontWeight(int weight)
{
    const int hundreds = weight / 100 * 100;
    if (hundreds < 100 || hundreds > 900) {
        return QFont::Normal;
    }
    return static_cast<QFont::Weight>(hundreds);
}

KorvTextStyle makeStyle(const QString& family, qreal size, int weight, std::optional<qreal> letterSpacing)
{
    KorvTextStyle style;
    style.font.setFamily(family);
    // Points at 96 dpi keep fractional pixel sizes such as 12.5, which setPixelSize would round.
    style.font.setPointSizeF(size * 0.75);
    style.font.setWeight(fontWeight(weight));
    if (letterSpacing) {
        style.font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    style.wght = weight;
    return style;
}

} // namespace

QColor KorvColors::accent()
{
    return pick(0xFF41D2B3, 0xFF007A67);
}
QColor KorvColors::accentHi()
{
    return pick(0xFF5AE8C8, 0xFF00947C);
}
QColor KorvColors::accentLo()
{
    return pick(0xFF00A488, 0xFF005A4C);
}
QColor KorvColors::accentDeep()
{
    return pick(0xFF00614F, 0xFF004437);
}
QColor KorvColors::accentTint()
{
    return pick(0x2441D2B3, 0x1F007A67);
}
QColor KorvColors::onAccent()
{
    return pick(0xFF04211B, 0xFFFFFFFF);
}
QColor KorvColors::bg()
{
    return pick(0xFF07090C, 0xFFF3EEE4);
}
QColor KorvColors::surface()
{
    return pick(0xFF11151C, 0xFFFCF9F3);
}
QColor KorvColors::surface2()
{
    return pick(0xFF161B23, 0xFFF0EBE0);
}
QColor KorvColors::elev()
{
    return pick(0xFF1A212B, 0xFFFFFCF6);
}
QColor KorvColors::border()
{
    return pick(0xFF232A35, 0xFFDCD4C6);
}
QColor KorvColors::borderSoft()
{
    return pick(0xFF1D242E, 0xFFE8E1D4);
}
QColor KorvColors::text()
{
    return pick(0xFFEBEEF2, 0xFF1A1612);
}
QColor KorvColors::text2()
{
    return pick(0xFFB6BCC7, 0xFF524B41);
}
QColor KorvColors::muted()
{
    return pick(0xFF7C828D, 0xFF7A7266);
}
QColor KorvColors::danger()
{
    return pick(0xFFFC5855, 0xFFC33A2A);
}
QColor KorvColors::dangerSurface()
{
    return pick(0xFF2A1416, 0xFFFAE7E0);
}
QColor KorvColors::warn()
{
    return pick(0xFFF2A618, 0xFF97650A);
}
QColor KorvColors::warnDeep()
{
    return pick(0xFFB06A00, 0xFF7A4F05);
}
QColor KorvColors::onWarn()
{
    return pick(0xFF1A1004, 0xFFFFFFFF);
}
QColor KorvColors::onIdle()
{
    return pick(0xFF9AA0AC, 0xFF7B7264);
}
QColor KorvColors::upload()
{
    return pick(0xFF4BAEED, 0xFF1173BE);
}
QColor KorvColors::land()
{
    return pick(0xFF151B25, 0xFFE4DCCC);
}
QColor KorvColors::landStroke()
{
    return pick(0xFF212934, 0xFFCCC1AD);
}
QColor KorvColors::orbIdleFrom()
{
    return pick(0xFF2A2F38, 0xFFEFE8DA);
}
QColor KorvColors::orbIdleTo()
{
    return pick(0xFF15181D, 0xFFD5CBB8);
}
QColor KorvColors::orbIdleRing()
{
    return pick(0xFF3A3F47, 0xFFC4B9A4);
}
QColor KorvColors::vless()
{
    return pick(0xFF4FDCC0, 0xFF00806C);
}
QColor KorvColors::vmess()
{
    return pick(0xFF7FB0F5, 0xFF2C63B4);
}
QColor KorvColors::trojan()
{
    return pick(0xFFF08A6E, 0xFFB2532F);
}
QColor KorvColors::shadowsocks()
{
    return pick(0xFFE9BE5A, 0xFF8A6608);
}

QColor KorvColors::tint(qreal alpha)
{
    return withAlpha(pick(0xFFFFFFFF, 0xFF4A3F30), alpha);
}

QColor KorvColors::shadow(qreal alpha)
{
    return withAlpha(QColor(Qt::black), KorvTheme::isDark() ? alpha : alpha * 0.35);
}

QColor KorvColors::protoColor(const QString& protocol)
{
    const QString name = protocol.toLower();
    if (name == u"vless") {
        return vless();
    }
    if (name == u"vmess") {
        return vmess();
    }
    if (name == u"trojan") {
        return trojan();
    }
    if (name == u"shadowsocks" || name == u"ss") {
        return shadowsocks();
    }
    return text2();
}

KorvTextStyle KorvText::ui(qreal size, const KorvTextOptions& options)
{
    KorvTextStyle style = makeStyle(QStringLiteral("DMSans"), size, options.weight, options.letterSpacing);
    style.color = options.color;
    style.height = options.height;
    return style;
}

KorvTextStyle KorvText::mono(qreal size, const KorvTextOptions& options)
{
    KorvTextStyle style = makeStyle(QStringLiteral("JetBrainsMono"), size, options.weight, options.letterSpacing);
    style.color = options.color;
    style.height = options.height;
    style.tabular = true;
    return style;
}

KorvTextStyle KorvText::display(qreal size, int weight, const KorvDisplayOptions& options)
{
    KorvTextStyle style = makeStyle(QStringLiteral("SpaceGrotesk"), size, weight, -0.4);
    style.color = options.color;
    return style;
}

KorvTextStyle KorvText::label(const KorvLabelOptions& options)
{
    return ui(options.size, {.color = options.color, .letterSpacing = 1.1, .weight = 600});
}

KorvThemeData buildKorvTheme(Brightness brightness)
{
    KorvThemeData theme;
    theme.brightness = brightness;
    theme.scaffoldBackground = KorvColors::bg();
    theme.canvas = KorvColors::bg();
    theme.divider = KorvColors::borderSoft();
    theme.scheme = {
        .primary = KorvColors::accent(),
        .secondary = KorvColors::accent(),
        .surface = KorvColors::surface(),
        .error = KorvColors::danger(),
        .onPrimary = KorvColors::onAccent(),
        .onSurface = KorvColors::text(),
    };
    theme.text = {
        .bodyColor = KorvColors::text(),
        .displayColor = KorvColors::text(),
        .fontFamily = QStringLiteral("DMSans"),
    };
    theme.tooltip = {
        .background = KorvColors::elev(),
        .outline = {.radius = 8, .width = 1, .color = KorvColors::border()},
        .text = KorvText::ui(12, {.color = KorvColors::text2()}),
    };
    theme.toast = {
        .background = KorvColors::elev(),
        .content = KorvText::ui(13, {.color = KorvColors::text()}),
        .outline = {.radius = 12, .width = 1, .color = KorvColors::border()},
        .floating = true,
    };
    const KorvThemeData::Outline plain{.radius = 12, .width = 1, .color = KorvColors::border()};
    theme.input = {
        .fill = KorvColors::surface2(),
        .hint = KorvText::ui(13.5, {.color = KorvColors::muted()}),
        .paddingHorizontal = 14,
        .paddingVertical = 15,
        .border = plain,
        .enabledBorder = plain,
        .focusedBorder = {.radius = 12, .width = 1.4, .color = KorvColors::accent()},
        .errorBorder = {.radius = 12, .width = 1, .color = KorvColors::danger()},
        .focusedErrorBorder = {.radius = 12, .width = 1.4, .color = KorvColors::danger()},
        .floatingLabel = true,
        .labelAlignment = Qt::AlignLeading,
    };

    QPalette& palette = theme.palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? KorvColors::muted() : KorvColors::text();
        palette.setColor(group, QPalette::Window, KorvColors::bg());
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, KorvColors::surface2());
        palette.setColor(group, QPalette::AlternateBase, KorvColors::surface());
        palette.setColor(group, QPalette::ToolTipBase, KorvColors::elev());
        palette.setColor(group, QPalette::ToolTipText, KorvColors::text2());
        palette.setColor(group, QPalette::PlaceholderText, KorvColors::muted());
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, KorvColors::surface());
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, KorvColors::danger());
        palette.setColor(group, QPalette::Light, KorvColors::elev());
        palette.setColor(group, QPalette::Midlight, KorvColors::surface2());
        palette.setColor(group, QPalette::Mid, KorvColors::border());
        palette.setColor(group, QPalette::Dark, KorvColors::borderSoft());
        palette.setColor(group, QPalette::Shadow, KorvColors::shadow(0.5));
        palette.setColor(group, QPalette::Highlight, KorvColors::accent());
        palette.setColor(group, QPalette::HighlightedText, KorvColors::onAccent());
        palette.setColor(group, QPalette::Link, KorvColors::accent());
        palette.setColor(group, QPalette::LinkVisited, KorvColors::accentLo());
    }
    return theme;
}

void KorvPageGlow::paint(QPainter& painter, const QRectF& rect) const
{
    painter.fillRect(rect, KorvColors::bg());
    const QPointF centre(rect.center().x(), rect.center().y() - 0.55 * rect.height() / 2);
    const qreal radius = 1.1 * qMin(rect.width(), rect.height());
    if (radius <= 0) {
        return;
    }
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, withAlpha(KorvColors::accent(), m_opacity));
    gradient.setColorAt(1, withAlpha(KorvColors::bg(), 0));
    painter.fillRect(rect, gradient);
}

KorvPageGlow korvPageGlow(qreal opacity)
{
    return KorvPageGlow(opacity);
}

AppThemeMode parseAppThemeMode(const std::optional<QString>& name)
{
    for (const AppThemeMode mode : {AppThemeMode::system, AppThemeMode::light, AppThemeMode::dark}) {
        if (name == appThemeModeName(mode)) {
            return mode;
        }
    }
    return AppThemeMode::system;
}

QString appThemeModeName(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light:
        return QStringLiteral("light");
    case AppThemeMode::dark:
        return QStringLiteral("dark");
    case AppThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

QColor pingColour(std::optional<int> ms)
{
    if (!ms) {
        return KorvColors::muted();
    }
    if (*ms >= 0 && *ms < 25) {
        return KorvColors::accent();
    }
    if (*ms >= 25 && *ms < 50) {
        return KorvColors::warn();
    }
    return KorvColors::danger();
}

Brightness platformBrightness()
{
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid()) {
        return light.toInt() == 0 ? Brightness::dark : Brightness::light;
    }
#endif
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light;
}

PlatformBrightnessNotifier::PlatformBrightnessNotifier(QObject* parent)
    : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

bool PlatformBrightnessNotifier::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // One change reaches every window and widget; report it once, after they all saw it.
    if ((type == QEvent::ThemeChange || type == QEvent::ApplicationPaletteChange) && !m_pending) {
        m_pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pending = false;
                emit changed();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
