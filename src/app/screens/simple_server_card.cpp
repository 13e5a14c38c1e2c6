#include "screens/simple_server_card.h"

#include <optional>
#include <tuple>

#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "screens/home_texts.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/kept_picture.h"

namespace {

constexpr int slideMs = 340;
constexpr qreal radius = 16;
constexpr int padding = 14;
constexpr int flagSize = 38;

QPainterPath roundedBox(const QRectF& rect, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

class SimpleServerCard::Body : public QWidget
{
public:
    Body(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
        , m_tap(this)
    {
        setObjectName(QStringLiteral("serverCard"));
        setFocusPolicy(Qt::TabFocus);
        m_tap.setAction([this] { m_onTap(); });
        FocusRing::drawOutside(*this, radius);
    }

    void set(const std::optional<ServerConfig>& server, std::optional<int> latency)
    {
        m_hasServer = server.has_value();
        const QString code = server ? server->country() : QString();
        const QString name = server ? server->name() : QStringLiteral("?");
        if (!m_flag || code != m_code || name != m_flagName) {
            delete m_flag;
            m_flag = new FlagChip(code, name, flagSize, this);
            m_flag->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_flag->show();
            m_code = code;
            m_flagName = name;
        }
        const QString protocol = server ? server->protocol() : QString();
        const QString protoLabel = server ? server->protoLabel() : QString();
        if (m_hasServer && (!m_proto || protocol != m_protocol || protoLabel != m_protoLabel)) {
            delete m_proto;
            m_proto = new ProtoChip(protocol, protoLabel, this);
            m_proto->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_proto->show();
            m_protocol = protocol;
            m_protoLabel = protoLabel;
        } else if (!m_hasServer && m_proto) {
            delete m_proto;
            m_proto = nullptr;
        }
        m_name.setText(server ? server->displayName() : QString());
        m_empty.setText(QStringLiteral("No servers assigned to your account yet"));
        m_latency = latency;
        place();
        update();
    }
    QString text() const { return m_hasServer ? m_name.source() : m_empty.source(); }
    QString latencyText() const { return m_hasServer ? homeLatencyText(m_latency) : QString(); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Without a ripple the card is a kept picture: the orb's frames repaint it from beneath on every frame.
        if (!m_tap.isShowing()) {
            const int latencyLeft = m_proto ? m_proto->geometry().right() : -1;
            m_picture.paint(painter, *this, {m_hasServer, m_name.source(), m_empty.source(), m_latency, latencyLeft},
                            [this](QPainter& into) { paintCard(into); });
            return;
        }
        paintCard(painter);
    }
    void paintCard(QPainter& painter)
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        KorvCard::paintBox(painter, box, radius);
        m_tap.paint(painter, roundedBox(box.adjusted(1, 1, -1, -1), radius - 1));

        const qreal left = padding + flagSize + 12;
        if (!m_hasServer) {
            const QFont font = KorvText::ui(12.5).font;
            const QFontMetricsF metrics(font);
            const QStringList lines = m_emptyLines.fitted(font, std::max<qreal>(0, width() - left - padding), 2);
            painter.setFont(font);
            painter.setPen(KorvColors::muted());
            qreal baseline = (height() - lines.size() * metrics.lineSpacing()) / 2 + metrics.ascent();
            for (const QString& line : lines) {
                painter.drawText(QPointF(left, baseline), line);
                baseline += metrics.lineSpacing();
            }
            return;
        }
        // "Change" at the right end.
        const QFont change = KorvText::ui(11.5, {.weight = 600}).font;
        const qreal changeWidth = QFontMetricsF(change).horizontalAdvance(QStringLiteral("Change")) + 22;
        const QRectF pill(width() - padding - changeWidth, (height() - 26) / 2.0, changeWidth, 26);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KorvColors::tint(0.07));
        painter.drawRoundedRect(pill, 13, 13);
        painter.setFont(change);
        painter.setPen(KorvColors::text2());
        painter.drawText(pill, Qt::AlignCenter, QStringLiteral("Change"));

        const qreal textWidth = std::max<qreal>(0, pill.left() - 10 - left);
        const QFont caption = KorvText::label({.size = 9.5}).font;
        painter.setFont(caption);
        painter.setPen(KorvColors::muted());
        const qreal top = (height() - 60) / 2.0;
        painter.drawText(QRectF(left, top, textWidth, 13), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CURRENT"));
        const QFont name = KorvText::display(15, 600).font;
        painter.setFont(name);
        painter.setPen(KorvColors::text());
        drawTextWithFlags(painter, QRectF(left, top + 13, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                          m_name.fitted(name, textWidth));
        const qreal latencyLeft = m_proto ? m_proto->geometry().right() + 9 : left;
        const QFont latency = KorvText::mono(11).font;
        painter.setFont(latency);
        painter.setPen(m_latency && *m_latency < 0 ? KorvColors::danger() : KorvColors::muted());
        painter.drawText(QRectF(latencyLeft, top + 38, std::max<qreal>(0, pill.left() - 10 - latencyLeft), 20),
                         Qt::AlignLeft | Qt::AlignVCenter, homeLatencyText(m_latency));
    }
    void mousePressEvent(QMouseEvent* event) override { m_tap.press(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_tap.release(*event); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (isPress(event) && !event->isAutoRepeat()) {
            m_onTap();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void hideEvent(QHideEvent*) override { m_tap.cancel(); }

private:
    void place()
    {
        if (m_flag) {
            m_flag->move(padding, (height() - flagSize) / 2);
        }
        if (m_proto) {
            const QSize chip = m_proto->sizeHint();
            const int left = padding + flagSize + 12;
            const int top = (height() - 60) / 2 + 38 + (20 - chip.height()) / 2;
            m_proto->setGeometry(left, top, std::min(chip.width(), std::max(0, width() / 3)), chip.height());
        }
        m_emptyLines.setText(m_empty.source());
    }

    std::function<void()> m_onTap;
    RippleTap m_tap;
    bool m_hasServer = false;
    FlagChip* m_flag = nullptr;
    ProtoChip* m_proto = nullptr;
    QString m_code;
    QString m_flagName;
    QString m_protocol;
    QString m_protoLabel;
    ElidedLine m_name;
    ElidedLine m_empty;
    ElidedLines m_emptyLines;
    std::optional<int> m_latency;
    // What the card shows and the latency's left edge.
    KeptPicture<std::tuple<bool, QString, QString, std::optional<int>, int>> m_picture;
};

SimpleServerCard::SimpleServerCard(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_body(new Body([this] { m_onTap(); }, this))
    , m_clock(new FrameClock(this, [this] { return isSliding(); }))
    , m_slide(1, slideMs)
{
    setFixedHeight(cardHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!isSliding()) {
            m_clock->reconsider();
        }
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_slide.settle();
            m_outgoing = QPixmap();
            m_incoming = QPixmap();
            m_body->show();
        }
    });
}

SimpleServerCard::~SimpleServerCard() = default;

int SimpleServerCard::now() const
{
    return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
}

bool SimpleServerCard::isSliding() const
{
    return m_slide.isRunning(now());
}

QWidget* SimpleServerCard::body() const
{
    return m_body;
}

QString SimpleServerCard::text() const
{
    return m_body->text();
}

QString SimpleServerCard::latencyText() const
{
    return m_body->latencyText();
}

void SimpleServerCard::setServer(const std::optional<ServerConfig>& server, std::optional<int> latency)
{
    const qint64 id = server ? server->id() : -1;
    const bool slide = m_id != -2 && id != m_id && isVisible() && m_body->width() > 0;
    if (slide) {
        m_outgoing = m_body->grab();
    }
    m_id = id;
    m_body->set(server, latency);
    if (!slide) {
        return;
    }
    m_incoming = m_body->grab();
    m_slide = Transition(0, slideMs);
    m_slide.setTarget(1, now());
    m_clock->reconsider();
    if (m_clock->state() != QAbstractAnimation::Running) {
        m_slide.settle();
        m_outgoing = QPixmap();
        m_incoming = QPixmap();
        return;
    }
    m_body->hide();
    update();
}

void SimpleServerCard::resizeEvent(QResizeEvent*)
{
    m_body->setGeometry(rect());
}

void SimpleServerCard::paintEvent(QPaintEvent*)
{
    if (m_incoming.isNull()) {
        return;
    }
    QPainter painter(this);
    const qreal t = std::clamp<qreal>(m_slide.value(m_clock->elapsed()), 0, 1);
    // Ease in for the incoming body, out for the outgoing one.
    const qreal out = 1 - QEasingCurve(QEasingCurve::InCubic).valueForProgress(t);
    painter.setOpacity(out);
    painter.drawPixmap(QPointF(0, 0), m_outgoing);
    painter.setOpacity(t);
    painter.drawPixmap(QPointF((1 - t) * 0.1 * width(), 0), m_incoming);
}

void SimpleServerCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Only while the bodies slide: the body takes its own taps otherwise.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_onTap();
    }
}
