#include "widgets/notice_box.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/elided_label.h"
#include "widgets/icons.h"
#include "widgets/notice_chip.h"

namespace {

constexpr int glyphSize = 16;
constexpr int glyphGap = 10;
constexpr int titleLines = 2;

} // namespace

QFont NoticeBox::titleFont()
{
    return KorvText::ui(12.5, {.weight = 600}).font;
}

QFont NoticeBox::bodyFont()
{
    return KorvText::ui(11.5).font;
}

NoticeBox::NoticeBox(char32_t glyph, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
{
    m_row = new QHBoxLayout(this);
    m_row->setSpacing(0);
    // The glyph is painted in the room the row keeps for it.
    m_row->addSpacing(glyphSize + glyphGap);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = new ElidedLabel(QString(), titleFont(), QColor(), titleLines, 0, this);
    m_title->setObjectName(QStringLiteral("noticeTitle"));
    m_body = new ElidedLabel(QString(), bodyFont(), QColor(), 4, 1.5, this);
    m_body->setObjectName(QStringLiteral("noticeBody"));
    column->addWidget(m_title);
    column->addSpacing(3);
    column->addWidget(m_body);
    m_extra = new QVBoxLayout;
    m_extra->setSpacing(0);
    m_extra->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_extra);
    m_actionRow = new QWidget(this);
    m_actions = new QHBoxLayout(m_actionRow);
    m_actions->setContentsMargins(0, 8, 0, 0);
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    column->addWidget(m_actionRow);
    m_row->addLayout(column, 1);

    m_dismiss = new NoticeDismiss(QString(), {}, this);
    m_row->addWidget(m_dismiss, 0, Qt::AlignTop);
    m_dismiss->hide();
    setCompact(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NoticeBox::setLook(Look look)
{
    m_look = look;
    update();
}

void NoticeBox::setCompact(bool compact)
{
    m_row->setContentsMargins(compact ? 12 : 14, 11, compact ? 10 : 12, 11);
}

void NoticeBox::setActionsShown(bool shown)
{
    m_actionRow->setVisible(shown);
}

void NoticeBox::setDismiss(const QString& toolTip, std::function<void()> onTap)
{
    m_dismiss->setToolTip(toolTip);
    m_dismiss->setVisible(static_cast<bool>(onTap));
    m_dismiss->setOnTap(std::move(onTap));
}

int NoticeBox::heightForWidth(int width) const
{
    return m_row->heightForWidth(width);
}

void NoticeBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_look.outline, 1));
    painter.setBrush(m_look.fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Level with the title's first line, 1 px lower.
    const QMargins margins = m_row->contentsMargins();
    const qreal titleLine = QFontMetricsF(titleFont()).height();
    const QPointF centre(margins.left() + glyphSize / 2.0, margins.top() + titleLine / 2.0 + 1);
    KorvIcons::paint(painter, centre, m_glyph, glyphSize, m_look.glyph);
}
