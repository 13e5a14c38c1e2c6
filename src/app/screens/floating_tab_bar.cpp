#include "screens/floating_tab_bar.h"

#include <cmath>
#include <vector>

#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/soft_shadow.h"
#include "widgets/transition.h"

namespace {

constexpr int highlightMs = 200;
constexpr qreal shadowBlur = 30;
constexpr qreal shadowDrop = 10;

QFont tabFont()
{
    return KorvText::ui(9.5, {.weight = 600}).font;
}

// One pass of a box blur of radius `r` along a line of `count` pixels `step` bytes apart, edges clamped.
void boxLine(uchar* first, int count, int step, int r, std::vector<quint32>& sums)
{
    const int taps = 2 * r + 1;
    sums.assign(static_cast<std::size_t>(count) * 4, 0);
    const auto at = [&](int i) { return first + static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * step; };
    quint32 acc[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
        for (int c = 0; c < 4; ++c) {
            acc[c] += at(i)[c];
        }
    }
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 4; ++c) {
            sums[static_cast<std::size_t>(i) * 4 + c] = acc[c];
            acc[c] += at(i + r + 1)[c];
            acc[c] -= at(i - r)[c];
        }
    }
    for (int i = 0; i < count; ++i) {
        uchar* pixel = first + static_cast<std::ptrdiff_t>(i) * step;
        for (int c = 0; c < 4; ++c) {
            pixel[c] = static_cast<uchar>(sums[static_cast<std::size_t>(i) * 4 + c] / taps);
        }
    }
}

// The bar's shadow, 10 px below it: painted past the bar, so the bar keeps its laid-out size.
class DropShadow : public QGraphicsEffect
{
public:
    explicit DropShadow(QObject* parent)
        : QGraphicsEffect(parent)
    { }
    QRectF boundingRectFor(const QRectF& rect) const override
    {
        const qreal reach = std::ceil(SoftShadow::reach(shadowBlur));
        return rect.adjusted(-reach, -reach + shadowDrop, reach, reach + shadowDrop);
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        SoftShadow::paintRoundedRect(*painter, box.translated(0, shadowDrop), box.height() / 2, shadowBlur,
                                     KorvColors::shadow(0.4));
        drawSource(painter);
    }
};

} // namespace

// One page's tab: the icon in a pill that is tinted accent while current, and the label under it.
class FloatingTabBar::Tab : public QWidget
{
public:
    Tab(const PageEntry& entry, bool current, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_icon(entry.icon)
        , m_label(entry.label)
        , m_current(current)
        , m_onTap(std::move(onTap))
        , m_clock(new FrameClock(this, [this] { return m_highlight.isRunning(now()); }))
        , m_highlight(current ? 1 : 0, highlightMs)
    {
        setObjectName(entry.label.toLower() + QStringLiteral("Tab"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(entry.label);
        QObject::connect(m_clock, &FrameClock::ticked, this, [this] {
            if (!m_highlight.isRunning(m_clock->elapsed())) {
                m_clock->reconsider();
            }
            update();
        });
        QObject::connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
            if (state == QAbstractAnimation::Stopped) {
                m_highlight.settle();
            }
        });
    }
    void setCurrent(bool current)
    {
        if (current == m_current) {
            return;
        }
        m_current = current;
        m_highlight.setTarget(current ? 1 : 0, now());
        m_clock->reconsider();
        update();
    }
    bool isCurrent() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal t = std::clamp<qreal>(m_highlight.value(m_clock->elapsed()), 0, 1);
        const QFont font = tabFont();
        const QFontMetricsF metrics(font);
        const qreal pillHeight = 20 + 2 * 3;
        const qreal pillWidth = 20 + 2 * 16;
        const qreal labelHeight = metrics.height();
        const qreal top = (height() - pillHeight - 2 - labelHeight) / 2;
        const QRectF pill((width() - pillWidth) / 2, top, pillWidth, pillHeight);
        if (t > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(KorvColors::accent(), 0.16 * t));
            painter.drawRoundedRect(pill, pillHeight / 2, pillHeight / 2);
        }
        if (FocusRing::shows(*this)) {
            FocusRing::paint(painter, pill, pillHeight / 2);
        }
        const QColor colour = mix(KorvColors::muted(), KorvColors::accent(), t);
        KorvIcons::paint(painter, pill.center(), m_icon, 20, colour);
        painter.setFont(font);
        painter.setPen(colour);
        const QRectF label(0, pill.bottom() + 2, width(), labelHeight);
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                         metrics.elidedText(m_label, Qt::ElideRight, std::max(0, width() - 4)));
    }
    void mousePressEvent(QMouseEvent* event) override { m_pressed = event->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool tap = m_pressed && rect().contains(event->position().toPoint());
        m_pressed = false;
        if (tap) {
            const std::function<void()> action = m_onTap;
            action();
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (isPress(event) && !event->isAutoRepeat()) {
            const std::function<void()> action = m_onTap;
            action();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void hideEvent(QHideEvent*) override { m_pressed = false; }

private:
    int now() const { return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0; }

    char32_t m_icon;
    QString m_label;
    bool m_current;
    std::function<void()> m_onTap;
    FrameClock* m_clock;
    Transition m_highlight;
    bool m_pressed = false;
};

FloatingTabBar::FloatingTabBar(PageKey current, const std::array<PageEntry, pageCount>& pages,
                               std::function<void(PageKey)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_current(current)
{
    setObjectName(QStringLiteral("floatingTabBar"));
    setFixedHeight(barHeight);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageKey key = pages[i].key;
        m_tabs[i] = new Tab(
            pages[i], key == current, [onSelect, key] { onSelect(key); }, this);
    }
    for (std::size_t i = 1; i < m_tabs.size(); ++i) {
        setTabOrder(m_tabs[i - 1], m_tabs[i]);
    }
    setGraphicsEffect(new DropShadow(this));
}

FloatingTabBar::~FloatingTabBar() = default;

void FloatingTabBar::setCurrent(PageKey current)
{
    m_current = current;
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->setCurrent(static_cast<std::size_t>(current) == i);
    }
}

QWidget* FloatingTabBar::tab(PageKey key) const
{
    return m_tabs[static_cast<std::size_t>(key)];
}

void FloatingTabBar::setBackdrop(const QImage& behind)
{
    // A quarter-scale picture blurred by 3 px reads as the full picture blurred by 12.
    m_backdrop = blurred(behind, 3);
    update();
}

QImage FloatingTabBar::blurred(const QImage& image, qreal sigma)
{
    if (image.isNull() || !(sigma > 0)) {
        return image;
    }
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of width w approximate a Gaussian of sigma when w² = 4 sigma² + 1.
    const int r = std::max(1, qRound((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    std::vector<quint32> sums;
    const int w = out.width();
    const int h = out.height();
    const auto stride = static_cast<int>(out.bytesPerLine());
    uchar* bits = out.bits();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            boxLine(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 4, r, sums);
        }
        for (int x = 0; x < w; ++x) {
            boxLine(bits + static_cast<std::ptrdiff_t>(x) * 4, h, stride, r, sums);
        }
    }
    return out;
}

void FloatingTabBar::resizeEvent(QResizeEvent*)
{
    place();
}

void FloatingTabBar::place()
{
    const int count = static_cast<int>(m_tabs.size());
    const int inner = std::max(0, width() - 12);
    for (int i = 0; i < count; ++i) {
        const int left = 6 + inner * i / count;
        const int right = 6 + inner * (i + 1) / count;
        m_tabs[static_cast<std::size_t>(i)]->setGeometry(left, 0, right - left, height());
    }
}

void FloatingTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath pill;
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.save();
    painter.setClipPath(pill);
    if (!m_backdrop.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, m_backdrop);
    }
    painter.fillRect(box, withAlpha(KorvColors::elev(), 0.82));
    painter.restore();
    painter.setPen(QPen(KorvColors::tint(0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), box.height() / 2 - 0.5, box.height() / 2 - 0.5);
}
