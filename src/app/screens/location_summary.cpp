#include "screens/location_summary.h"

#include <QFontMetricsF>
#include <QPainter>

#include "screens/location_sections.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/map/map_canvas.h"

namespace {

constexpr QSizeF flagSize{38, 28};
constexpr qreal gap = 12;

const QFont& nameFont()
{
    static const QFont font = KorvText::display(14.5, 600).font;
    return font;
}

const QFont& lineFont()
{
    static const QFont font = KorvText::ui(11.5).font;
    return font;
}

const QFont& tagFont()
{
    static const QFont font = KorvText::mono(9, {.letterSpacing = 1.2, .weight = 600}).font;
    return font;
}

QString tagText()
{
    return QStringLiteral("SELECTED");
}

qreal tagWidth()
{
    return QFontMetricsF(tagFont()).horizontalAdvance(tagText()) + 14;
}

} // namespace

LocationSummary::LocationSummary(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("selectedSummary"));
    setFixedHeight(42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LocationSummary::setServer(const std::optional<ServerConfig>& server, std::optional<int> ms)
{
    m_server = server;
    m_line = server ? mapOneLine(selectedSummaryLine(*server, ms).left(512)) : QString();
    setVisible(server.has_value());
    update();
}

QStringList LocationSummary::shownTexts() const
{
    if (!m_server) {
        return {};
    }
    const qreal width = this->width() - flagSize.width() - gap - tagWidth() - gap;
    return {QFontMetricsF(nameFont()).elidedText(mapOneLine(m_server->displayName().left(256)), Qt::ElideRight, width),
            QFontMetricsF(lineFont()).elidedText(m_line, Qt::ElideRight, width), tagText()};
}

void LocationSummary::paintEvent(QPaintEvent*)
{
    if (!m_server) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    CountryFlagBox::paint(painter, QRectF(QPointF(0, (height() - flagSize.height()) / 2), flagSize),
                          {.code = m_server->country(),
                           .name = m_server->name(),
                           .width = flagSize.width(),
                           .height = flagSize.height()});
    const QStringList texts = shownTexts();
    const qreal left = flagSize.width() + gap;
    const qreal width = this->width() - left - tagWidth() - gap;
    painter.setFont(nameFont());
    painter.setPen(KorvColors::text());
    painter.drawText(QRectF(left, 1, width, 21), Qt::AlignLeft | Qt::AlignVCenter, texts.value(0));
    painter.setFont(lineFont());
    painter.setPen(KorvColors::muted());
    painter.drawText(QRectF(left, 23, width, 17), Qt::AlignLeft | Qt::AlignVCenter, texts.value(1));
    const QRectF tag(this->width() - tagWidth(), (height() - 18) / 2.0, tagWidth(), 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::accentTint());
    painter.drawRoundedRect(tag, 6, 6);
    painter.setFont(tagFont());
    painter.setPen(KorvColors::accent());
    painter.drawText(tag, Qt::AlignCenter, tagText());
}
