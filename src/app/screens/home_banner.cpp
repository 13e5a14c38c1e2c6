#include "screens/home_banner.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/notice_chip.h"

namespace {

constexpr qreal padding = 11;
constexpr qreal iconSize = 17;
constexpr int actionHeight = 32;
constexpr int maxBodyLines = 2;

QFont titleFont()
{
    return KorvText::ui(12.5, {.weight = 600}).font;
}

QFont bodyFont()
{
    return KorvText::ui(11.5).font;
}

QFont actionFont()
{
    return KorvText::ui(12, {.weight = 600}).font;
}

// A banner's action: plain muted text, or filled with the banner's colour and lettered in the page colour.
KorvButton* makeAction(bool filled, QWidget* parent)
{
    auto* action = new KorvButton({.look = filled ? KorvButton::Look::filled : KorvButton::Look::text,
                                   .height = actionHeight,
                                   .padding = 14,
                                   .radius = 9,
                                   .fontSize = 12,
                                   .ink = filled ? KorvButton::Colour(&KorvColors::bg) : nullptr},
                                  parent);
    action->setFocusPolicy(Qt::TabFocus);
    action->hide();
    return action;
}

int actionWidth(const QString& label)
{
    return label.isEmpty() ? 0 : qCeil(QFontMetricsF(actionFont()).horizontalAdvance(label) + 28);
}

void setAction(KorvButton* action, const QString& label, const QColor& colour)
{
    action->setText(label);
    action->setObjectName(chipObjectName(label));
    action->setFill([colour] { return colour; });
    action->setVisible(!label.isEmpty());
    action->setFixedSize(actionWidth(label), actionHeight);
}

} // namespace

HomeBanner::HomeBanner(QWidget* parent)
    : QWidget(parent)
    , m_secondary(makeAction(false, this))
    , m_primary(makeAction(true, this))
{
    // The actions may rebuild the banner and replace these callbacks.
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (const std::function<void()> action = m_onPrimary) {
            action();
        }
    });
    connect(m_secondary, &QAbstractButton::clicked, this, [this] {
        if (const std::function<void()> action = m_onSecondary) {
            action();
        }
    });
    setObjectName(QStringLiteral("homeBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

HomeBanner::~HomeBanner() = default;

void HomeBanner::setAlert(const HomeAlert& alert, std::function<void()> onPrimary, std::function<void()> onSecondary)
{
    const bool reshaped =
        alert.body != m_alert.body || alert.primary != m_alert.primary || alert.secondary != m_alert.secondary;
    m_alert = alert;
    m_title.setText(alert.title);
    m_body.setText(alert.body);
    const QColor colour = homeToneColour(alert.tone);
    m_onPrimary = std::move(onPrimary);
    m_onSecondary = std::move(onSecondary);
    setAction(m_primary, alert.primary, colour);
    setAction(m_secondary, alert.secondary, QColor(Qt::transparent));
    place();
    if (reshaped) {
        updateGeometry();
    }
    update();
}

QWidget* HomeBanner::primaryButton() const
{
    return m_primary->isVisibleTo(this) ? m_primary : nullptr;
}

QWidget* HomeBanner::secondaryButton() const
{
    return m_secondary->isVisibleTo(this) ? m_secondary : nullptr;
}

qreal HomeBanner::textWidth(int width) const
{
    qreal actions = 0;
    for (const KorvButton* action : {m_secondary, m_primary}) {
        if (!action->text().isEmpty()) {
            actions += actionWidth(action->text()) + 8;
        }
    }
    return std::max<qreal>(0, width - 2 * padding - iconSize - 10 - actions - (actions > 0 ? 2 : 0));
}

QStringList HomeBanner::bodyLines() const
{
    return m_body.fitted(bodyFont(), textWidth(width()), maxBodyLines);
}

int HomeBanner::heightForWidth(int width) const
{
    const qreal title = QFontMetricsF(titleFont()).height();
    const qreal line = QFontMetricsF(bodyFont()).lineSpacing();
    const qsizetype lines =
        m_body.source().isEmpty() ? 0 : m_body.fitted(bodyFont(), textWidth(width), maxBodyLines).size();
    const qreal text = title + (lines > 0 ? 2 + lines * line : 0);
    return qCeil(std::max<qreal>(text, actionHeight) + 2 * padding);
}

QSize HomeBanner::sizeHint() const
{
    return {400, heightForWidth(400)};
}

void HomeBanner::resizeEvent(QResizeEvent*)
{
    place();
}

void HomeBanner::place()
{
    int right = width() - qRound(padding);
    const int top = (height() - actionHeight) / 2;
    for (KorvButton* action : {m_primary, m_secondary}) {
        if (action->text().isEmpty()) {
            continue;
        }
        right -= action->width();
        action->move(right, top);
        right -= 8;
    }
}

void HomeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = homeToneColour(m_alert.tone);
    painter.setPen(QPen(withAlpha(colour, 0.3), 1));
    painter.setBrush(withAlpha(colour, 0.1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);

    const QFont title = titleFont();
    const QFontMetricsF titleMetrics(title);
    const qreal left = padding + iconSize + 10;
    const qreal width = textWidth(this->width());
    const QStringList lines = bodyLines();
    const qreal line = QFontMetricsF(bodyFont()).lineSpacing();
    const qreal textHeight = titleMetrics.height() + (lines.isEmpty() ? 0 : 2 + lines.size() * line);
    const qreal top = (height() - textHeight) / 2;
    KorvIcons::paint(painter, QPointF(padding + iconSize / 2, top + titleMetrics.height() / 2), m_alert.icon, iconSize,
                     colour);
    painter.setFont(title);
    painter.setPen(colour);
    painter.drawText(QPointF(left, top + titleMetrics.ascent()), m_title.fitted(title, width));
    painter.setFont(bodyFont());
    painter.setPen(KorvColors::text2());
    const QFontMetricsF bodyMetrics(bodyFont());
    qreal baseline = top + titleMetrics.height() + 2 + bodyMetrics.ascent();
    for (const QString& text : lines) {
        painter.drawText(QPointF(left, baseline), text);
        baseline += line;
    }
}
