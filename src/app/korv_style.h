#pragma once

#include <QProxyStyle>

// The program's widget style: Fusion, which follows palettes (Windows' native style ignores them), with menu
// bodies in the palette's window colour (Fusion lightens its base colour for them, which leaves a menu in neither
// brightness's background) and tooltips in the theme's look: a rounded `elev` box with a `border` outline and
// its text in ui 12, `text2`.
class KorvStyle final : public QProxyStyle
{
public:
    KorvStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
