#pragma once

#include <QProxyStyle>

// The program's widget style: Fusion, which follows palettes (Windows' native style ignores them), with menu
// bodies in the palette's window colour. Fusion lightens its base colour for them, which leaves a menu in neither
// brightness's background.
class KorvStyle final : public QProxyStyle
{
public:
    KorvStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
