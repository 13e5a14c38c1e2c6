#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "widgets/kept_picture.h"

// One small card over the map: a label over a value, with an optional dot in the upload colour.
struct LocationHudCard
{
    QString label{};
    QString value{};
    bool dot = false;

    bool operator==(const LocationHudCard&) const = default;
};

// The cards over the map's top-left corner in a wrapping row, painted from one cached picture (keyed by the
// cards, the size, the pixel ratio and the brightness), since every map frame repaints what lies over it.
// Takes no input: the map beneath gets the pointer.
class LocationHud : public QWidget
{
    Q_OBJECT
public:
    explicit LocationHud(QWidget* parent = nullptr);

    // Lays the cards out within `maxWidth` and takes the size they need.
    void setCards(QList<LocationHudCard> cards, int maxWidth);
    const QList<LocationHudCard>& cards() const { return m_cards; }
    // The label and value of each card as painted, in order.
    QStringList shownTexts() const;
    // Where each card sits.
    QList<QRectF> cardRects() const { return m_rects; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCards(QPainter& painter) const;

    QList<LocationHudCard> m_cards;
    QList<QRectF> m_rects;
    QList<QString> m_values;
    KeptPicture<QList<LocationHudCard>> m_picture;
};
