#pragma once

#include <optional>
#include <utility>

#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "theme.h"

// A view's settled picture, kept while what it shows stays the same: a repaint that comes from beneath (an orb or
// a pulse animating behind it) is then one blit, not its text laid out again. Painted anew when the content, the
// size, the pixel ratio or the brightness change.
template<typename Content>
class KeptPicture
{
public:
    // Blits the picture of `content`, painting it first through `paintInto` when it is not the kept one.
    template<typename Paint>
    void paint(QPainter& painter, const QWidget& view, Content content, Paint&& paintInto)
    {
        const qreal ratio = view.devicePixelRatioF();
        Key key{std::move(content), view.size(), ratio, KorvTheme::brightness()};
        if (!m_key || !(*m_key == key)) {
            m_picture = QPixmap(view.size() * ratio);
            m_picture.setDevicePixelRatio(ratio);
            m_picture.fill(Qt::transparent);
            QPainter into(&m_picture);
            paintInto(into);
            into.end();
            m_key = std::move(key);
        }
        painter.drawPixmap(QPointF(), m_picture);
    }

private:
    struct Key
    {
        Content content;
        QSize size;
        qreal ratio;
        Brightness brightness;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> m_key;
    QPixmap m_picture;
};
