/*
 * Shows a centred column of a mark, a title and a spinner. The mark and the spinner are child
 * widgets, while the background and the title are painted here. titleRect works out the column
 * from the current size and font, and both place and paintEvent rely on it, so the widgets and the
 * painted text stay aligned after a resize.
 */
#include "splash_screen.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include "theme.h"
#include "widgets/common.h"
#include "widgets/korv_spinner.h"

namespace {

constexpr qreal markSize = 52;
constexpr qreal markGap = 18;
constexpr qreal titleGap = 22;
constexpr qreal ringSize = 20;
constexpr qreal ringStroke = 2.2;
const QString productName = QStringLiteral("Korvandish");

QFont titleFont()
{
    return KorvText::display(24, 700).font;
}

} // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent)
    , m_mark(new KorvMark(markSize, this))
    , m_spinner(new KorvSpinner(ringSize, KorvColors::accent(), ringStroke, this))
{
    setObjectName(QStringLiteral("splashScreen"));
    // Qt no longer erases the background before a paint, which leaves paintEvent to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    place();
}

QRectF SplashScreen::titleRect() const
{
    const QFontMetricsF metrics(titleFont());
    // With a title 30 high the column is 52 + 18 + 30 + 22 + 20 = 142; in a widget 542 high it
    // starts at 200 and the title at 270.
    const qreal column = markSize + markGap + metrics.height() + titleGap + ringSize;
    const qreal top = (height() - column) / 2 + markSize + markGap;
    return QRectF(0, top, width(), metrics.height());
}

void SplashScreen::place()
{
    const QRectF title = titleRect();
    const int centreX = width() / 2;
    m_mark->setGeometry(QRect(centreX - qRound(markSize / 2), qRound(title.top() - markGap - markSize),
                              qRound(markSize), qRound(markSize)));
    m_spinner->setGeometry(
        QRect(centreX - qRound(ringSize / 2), qRound(title.bottom() + titleGap), qRound(ringSize), qRound(ringSize)));
}

void SplashScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SplashScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme reaches views as a palette change; the ring's colour is the one value kept.
    if (event->type() == QEvent::PaletteChange) {
        m_spinner->setColour(KorvColors::accent());
        // The title's colour is read at each paint, so a repaint is enough for it.
        update();
    }
}

void SplashScreen::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    korvPageGlow(0.12).paint(painter, rect());
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(titleFont());
    painter.setPen(KorvColors::text());
    painter.drawText(titleRect(), Qt::AlignCenter, productName);
}
