#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/map/map_canvas.h"

namespace {

constexpr int buttonWidth = 32;
constexpr int buttonHeight = 31;

class ZoomButton : public QAbstractButton
{
public:
    ZoomButton(QWidget* parent, char32_t glyph, const QString& text, const QString& name, bool lineAbove)
        : QAbstractButton(parent)
        , m_glyph(glyph)
        , m_lineAbove(lineAbove)
    {
        setObjectName(name);
        setToolTip(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(buttonWidth, buttonHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (m_lineAbove) {
            p.fillRect(QRectF(0, 0, width(), 1), KorvColors::borderSoft());
        }
        KorvIcons::paint(p, QRectF(rect()).center(), m_glyph, 14,
                         isEnabled() ? KorvColors::text2() : KorvColors::muted());
        if (FocusRing::shows(*this)) {
            FocusRing::paintWithin(p, QRectF(rect()), 8);
        }
    }

private:
    char32_t m_glyph;
    bool m_lineAbove;
};

} // namespace

ZoomStack::ZoomStack(QWidget* parent)
    : QWidget(parent)
    , m_zoomIn(new ZoomButton(this, KorvIcons::add, tr("Zoom in"), QStringLiteral("zoomInButton"), false))
    , m_zoomOut(new ZoomButton(this, KorvIcons::remove, tr("Zoom out"), QStringLiteral("zoomOutButton"), true))
    , m_fit(new ZoomButton(this, KorvIcons::refresh, tr("Fit world"), QStringLiteral("fitWorldButton"), true))
{
    setObjectName(QStringLiteral("zoomStack"));
    setFixedSize(buttonWidth, 3 * buttonHeight);
    m_zoomIn->move(0, 0);
    m_zoomOut->move(0, buttonHeight);
    m_fit->move(0, 2 * buttonHeight);
    connect(m_zoomIn, &QAbstractButton::clicked, this, [this] {
        if (m_onZoomIn) {
            m_onZoomIn();
        }
    });
    connect(m_zoomOut, &QAbstractButton::clicked, this, [this] {
        if (m_onZoomOut) {
            m_onZoomOut();
        }
    });
    connect(m_fit, &QAbstractButton::clicked, this, [this] {
        if (m_onFit) {
            m_onFit();
        }
    });
}

void ZoomStack::setActions(std::function<void()> onZoomIn, std::function<void()> onZoomOut, std::function<void()> onFit)
{
    m_onZoomIn = std::move(onZoomIn);
    m_onZoomOut = std::move(onZoomOut);
    m_onFit = std::move(onFit);
}

void ZoomStack::setEnabledStates(bool canZoomIn, bool canZoomOut)
{
    m_zoomIn->setEnabled(canZoomIn);
    m_zoomOut->setEnabled(canZoomOut);
    m_fit->setEnabled(canZoomOut);
}

void ZoomStack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = KorvColors::surface();
    fill.setAlphaF(0.82);
    p.setPen(QPen(KorvColors::border(), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}
