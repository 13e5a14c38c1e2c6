#include "screens/home_banner.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>

#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/colour_mix.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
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

} // namespace

// A banner's action: plain muted text, or filled with the banner's colour and lettered in the page colour.
class HomeBanner::Action : public QWidget
{
public:
    Action(bool filled, QWidget* parent)
        : QWidget(parent)
        , m_filled(filled)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        hide();
    }
    void set(const QString& label, const QColor& colour, std::function<void()> onTap)
    {
        m_label = label;
        m_colour = colour;
        m_onTap = std::move(onTap);
        setObjectName(chipObjectName(label));
        setVisible(!label.isEmpty());
        setFixedSize(preferredWidth(), actionHeight);
        update();
    }
    int preferredWidth() const
    {
        return m_label.isEmpty() ? 0 : qCeil(QFontMetricsF(actionFont()).horizontalAdvance(m_label) + 28);
    }
    QString text() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool ring = FocusRing::shows(*this);
        const QRectF box = FocusRing::controlRect(ring, QRectF(rect())).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal corner = FocusRing::controlRadius(ring, 9);
        QColor text = KorvColors::muted();
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_pressed ? m_colour.darker(115) : m_colour);
            painter.drawRoundedRect(box, corner, corner);
            text = KorvColors::bg();
        } else if (m_pressed) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::tint(0.08));
            painter.drawRoundedRect(box, corner, corner);
        }
        if (ring) {
            FocusRing::paintWithin(painter, rect(), 9);
        }
        painter.setFont(actionFont());
        painter.setPen(text);
        painter.drawText(rect(), Qt::AlignCenter, m_label);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool tap = m_pressed && rect().contains(event->position().toPoint());
        m_pressed = false;
        update();
        if (tap) {
            run();
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (isPress(event) && !event->isAutoRepeat()) {
            run();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void hideEvent(QHideEvent*) override { m_pressed = false; }

private:
    void run()
    {
        if (m_onTap) {
            // The action may rebuild the banner and replace this callback.
            const std::function<void()> action = m_onTap;
            action();
        }
    }

    bool m_filled;
    QString m_label;
    QColor m_colour;
    std::function<void()> m_onTap;
    bool m_pressed = false;
};

HomeBanner::HomeBanner(QWidget* parent)
    : QWidget(parent)
    , m_secondary(new Action(false, this))
    , m_primary(new Action(true, this))
{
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
    m_primary->set(alert.primary, colour, std::move(onPrimary));
    m_secondary->set(alert.secondary, colour, std::move(onSecondary));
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
    for (const Action* action : {m_secondary, m_primary}) {
        if (!action->text().isEmpty()) {
            actions += action->preferredWidth() + 8;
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
    for (Action* action : {m_primary, m_secondary}) {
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
