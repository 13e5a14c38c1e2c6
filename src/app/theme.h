#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

enum class Brightness { dark, light };

// The one process-wide brightness every colour getter reads; the root view sets it before each build.
class KorvTheme
{
public:
    static Brightness brightness() { return s_brightness; }
    static void setBrightness(Brightness brightness) { s_brightness = brightness; }
    static bool isDark() { return s_brightness == Brightness::dark; }

private:
    static inline Brightness s_brightness = Brightness::dark;
};

// The palette: each getter gives its dark or light value for the current brightness.
class KorvColors
{
public:
    static QColor accent();
    static QColor accentHi();
    static QColor accentLo();
    static QColor accentDeep();
    static QColor accentTint();
    static QColor onAccent();
    static QColor bg();
    static QColor surface();
    static QColor surface2();
    static QColor elev();
    static QColor border();
    static QColor borderSoft();
    static QColor text();
    static QColor text2();
    static QColor muted();
    static QColor danger();
    static QColor dangerSurface();
    static QColor warn();
    static QColor warnDeep();
    static QColor onWarn();
    static QColor onIdle();
    static QColor upload();
    static QColor land();
    static QColor landStroke();
    static QColor orbIdleFrom();
    static QColor orbIdleTo();
    static QColor orbIdleRing();
    static QColor vless();
    static QColor vmess();
    static QColor trojan();
    static QColor shadowsocks();

    // Neutral wash: white (dark) or a warm brown-grey (light) with its alpha replaced by `alpha`.
    static QColor tint(qreal alpha);
    // Black at `alpha`, softened to 35 % of it in the light palette.
    static QColor shadow(qreal alpha);
    static QColor protoColor(const QString& protocol);
};

// A resolved text style. Qt 6.4 cannot set font variations or features, so the "wght" value and the tabular
// flag are kept as values; the weight renders through the static font instances of the bundle.
struct KorvTextStyle
{
    QFont font{};
    std::optional<QColor> color{};
    std::optional<qreal> height{};
    qreal wght = 400;
    bool tabular = false;

    qreal pixelSize() const { return font.pointSizeF() / 0.75; }
};

struct KorvTextOptions
{
    std::optional<QColor> color{};
    std::optional<qreal> height{};
    std::optional<qreal> letterSpacing{};
    int weight = 400;
};

struct KorvDisplayOptions
{
    std::optional<QColor> color{};
};

struct KorvLabelOptions
{
    std::optional<QColor> color{};
    qreal size = 11;
};

// The four text styles. Sizes are logical pixels, kept fractional: they become point sizes at 96 dpi
// (Qt::AA_Use96Dpi is set before the application object).
class KorvText
{
public:
    static KorvTextStyle ui(qreal size, const KorvTextOptions& options = {});
    static KorvTextStyle mono(qreal size, const KorvTextOptions& options = {});
    static KorvTextStyle display(qreal size, int weight, const KorvDisplayOptions& options = {});
    static KorvTextStyle label(const KorvLabelOptions& options = {});
};

// The application look for one brightness: the values components paint from, and a palette for stock widgets.
// The root view sets `palette` on its root widget and on QToolTip, never on the application: the platform
// brightness is read from the application palette.
struct KorvThemeData
{
    struct Scheme
    {
        QColor primary{};
        QColor secondary{};
        QColor surface{};
        QColor error{};
        QColor onPrimary{};
        QColor onSurface{};
    };
    struct TextTheme
    {
        QColor bodyColor{};
        QColor displayColor{};
        QString fontFamily{};
    };
    struct Outline
    {
        qreal radius = 0;
        qreal width = 0;
        QColor color{};
    };
    struct Tooltip
    {
        QColor background{};
        Outline outline{};
        KorvTextStyle text{};
    };
    struct Toast
    {
        QColor background{};
        KorvTextStyle content{};
        Outline outline{};
        bool floating = true;
    };
    struct Input
    {
        QColor fill{};
        KorvTextStyle hint{};
        qreal paddingHorizontal = 0;
        qreal paddingVertical = 0;
        Outline border{};
        Outline enabledBorder{};
        Outline focusedBorder{};
        Outline errorBorder{};
        Outline focusedErrorBorder{};
        bool floatingLabel = true;
        Qt::Alignment labelAlignment = Qt::AlignLeading;
    };

    Brightness brightness = Brightness::dark;
    QColor scaffoldBackground{};
    QColor canvas{};
    QColor divider{};
    Scheme scheme{};
    TextTheme text{};
    Tooltip tooltip{};
    Toast toast{};
    Input input{};
    QPalette palette{};
};

KorvThemeData buildKorvTheme(Brightness brightness);

// The page background: `bg` under a soft accent glow centred a little above the middle.
class KorvPageGlow
{
public:
    explicit KorvPageGlow(qreal opacity)
        : m_opacity(opacity)
    { }
    qreal opacity() const { return m_opacity; }
    void paint(QPainter& painter, const QRectF& rect) const;

private:
    qreal m_opacity;
};

KorvPageGlow korvPageGlow(qreal opacity = 0.1);

// The user's theme choice, stored by its name under "theme_mode".
enum class AppThemeMode { system, light, dark };

// The value whose name equals `name` exactly; anything else (and nothing) is `system`.
AppThemeMode parseAppThemeMode(const std::optional<QString>& name);
QString appThemeModeName(AppThemeMode mode);

// The colour of a latency in milliseconds; nothing means not measured, a negative value a failure.
QColor pingColour(std::optional<int> ms);

// The system's brightness: the Personalize registry value on Windows, elsewhere the lightness of the
// application palette's window colour.
Brightness platformBrightness();

// Fires `changed` once after the system's theme or the application palette changed.
class PlatformBrightnessNotifier : public QObject
{
    Q_OBJECT
public:
    explicit PlatformBrightnessNotifier(QObject* parent = nullptr);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_pending = false;
};
