#include "screens/location_dock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "base/colour_mix.h"
#include "screens/location_sections.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/map/map_canvas.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int entryMs = 450;
constexpr int meterMs = 500;
constexpr qreal rise = 14;
constexpr qreal padX = 15;
constexpr qreal padY = 13;
constexpr qreal radius = 14;
constexpr QSizeF flagSize{40, 30};
constexpr qreal connectWidth = 150;
constexpr qreal addressMax = 190;
constexpr qreal sepSpace = 7;
constexpr qreal meterWidth = 60;
constexpr qreal lineHeight = 17;
constexpr qreal shadowBlur = 44;
constexpr qreal shadowDrop = 18;

const QFont& nameFont()
{
    static const QFont font = KorvText::display(15, 600).font;
    return font;
}

const QFont& monoFont()
{
    static const QFont font = KorvText::mono(11.5).font;
    return font;
}

QString oneLine(const QString& text)
{
    return mapOneLine(text.left(256));
}

qreal eased(qreal t)
{
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp<qreal>(t, 0, 1));
}

// "Favourite": a bordered button with a star, filled while the server is a favourite.
KorvButton* makeFavouriteButton(QWidget* parent)
{
    auto* button = new KorvButton({.text = QStringLiteral("Favourite"),
                                   .look = KorvButton::Look::outlined,
                                   .height = 38,
                                   .padding = 12,
                                   .radius = 10,
                                   .fontSize = 12,
                                   .fill = &KorvColors::surface2,
                                   .icon = KorvIcons::starBorder,
                                   .iconSize = 16,
                                   .iconGap = 6,
                                   .iconInk = &KorvColors::text2},
                                  parent);
    button->setObjectName(QStringLiteral("favouriteButton"));
    button->setFixedSize(button->sizeHint());
    return button;
}

// The dock's shadow, under the dock and past its edges; it takes no input.
class DockShadow : public QWidget
{
public:
    DockShadow(LocationDock* dock, QWidget* parent)
        : QWidget(parent)
        , m_dock(dock)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    static qreal margin() { return SoftShadow::reach(shadowBlur) + shadowDrop; }
    void follow()
    {
        const int reach = qCeil(margin());
        setGeometry(m_dock->geometry().adjusted(-reach, -reach, reach, reach));
        setVisible(m_dock->isVisible());
        stackUnder(m_dock);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_dock) {
            return;
        }
        QPainter painter(this);
        painter.setOpacity(m_dock->entryProgress());
        const int reach = qCeil(margin());
        const QRectF box(reach, reach + shadowDrop, m_dock->width(), m_dock->height());
        SoftShadow::paintRoundedRect(painter, box, radius, shadowBlur, KorvColors::shadow(0.5));
    }

private:
    QPointer<LocationDock> m_dock;
};

} // namespace

struct LocationDock::Line
{
    struct Item
    {
        enum class Kind { address, sep, latency, loadWord, meter, loadValue } kind;
        QRectF rect;
        QString text;
    };
    QList<Item> items;
    int lines = 1;
};

LocationDock::LocationDock(QWidget* parent)
    : QWidget(parent)
    , m_connect(new PrimaryActionButton({.label = QStringLiteral("Connect"), .height = 44}, this))
    , m_favourite(makeFavouriteButton(this))
    , m_shadow(new DockShadow(this, parent))
    , m_clock(new FrameClock(this, [this] { return m_entering || m_growing; }))
{
    setObjectName(QStringLiteral("locationDock"));
    // The dock itself is the connect button's Tab stop: Enter or Space runs it.
    setFocusPolicy(Qt::TabFocus);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setFocusPolicy(Qt::NoFocus);
    m_connect->setFixedWidth(static_cast<int>(connectWidth));
    connect(m_favourite, &QAbstractButton::clicked, this, [this] {
        if (onFavourite) {
            onFavourite();
        }
    });
    connect(m_clock, &FrameClock::ticked, this, &LocationDock::tick);
    hide();
}

LocationDock::~LocationDock()
{
    delete m_shadow;
}

void LocationDock::follow(ManualFrameClock* timeLine)
{
    m_clock->follow(timeLine);
}

void LocationDock::setContent(Content content)
{
    const bool entering = !m_content || m_content->server.id() != content.server.id();
    m_content = std::move(content);
    applyButtons();
    if (entering) {
        startEntry();
    }
    if (m_rest.isValid()) {
        place();
    }
    update();
}

void LocationDock::applyButtons()
{
    const Content& content = *m_content;
    const bool favourite = content.favourite;
    m_favourite->setIcon(favourite ? KorvIcons::star : KorvIcons::starBorder,
                         favourite ? &KorvColors::accent : &KorvColors::text2);
    m_favourite->setToolTip(favourite ? QStringLiteral("Remove favourite") : QStringLiteral("Add to favourites"));
    m_connect->setOptions({
        .label = content.connectedHere ? QStringLiteral("Disconnect") : QStringLiteral("Connect"),
        .onTap =
            [this] {
                if (onConnect) {
                    onConnect();
                }
            },
        .busy = content.busy,
        .danger = content.connectedHere,
        .busyLabel = QStringLiteral("Connecting…"),
        .onCancel =
            [this] {
                if (onCancel) {
                    onCancel();
                }
            },
        .height = 44,
    });
}

void LocationDock::startEntry()
{
    m_entering = true;
    m_growing = m_content->server.load().has_value();
    // Starting the clock may tick at once: until its time is read, the entry counts as just begun.
    m_entryStart = std::numeric_limits<int>::max();
    m_clock->reconsider();
    m_entryStart = m_clock->elapsed();
    if (m_clock->motionReduced()) {
        m_entering = false;
        m_growing = false;
        m_clock->reconsider();
    }
    layOutChildren();
}

void LocationDock::tick()
{
    const int since = m_clock->elapsed() - m_entryStart;
    if (m_entering && since >= entryMs) {
        m_entering = false;
        layOutChildren();
    }
    if (m_growing && since >= meterMs) {
        m_growing = false;
    }
    if (!m_entering && !m_growing) {
        m_clock->reconsider();
    }
    place();
    update();
}

qreal LocationDock::entryProgress() const
{
    if (!m_entering) {
        return 1;
    }
    return eased((m_clock->elapsed() - m_entryStart) / static_cast<qreal>(entryMs));
}

qreal LocationDock::meterFill() const
{
    if (!m_content || !m_content->server.load()) {
        return 0;
    }
    const qreal share = std::clamp<qreal>(*m_content->server.load() / 100.0, 0, 1);
    if (!m_growing) {
        return share;
    }
    return share * eased((m_clock->elapsed() - m_entryStart) / static_cast<qreal>(meterMs));
}

void LocationDock::placeIn(const QRect& rest)
{
    m_rest = rest;
    place();
}

QRect LocationDock::restingGeometry() const
{
    const int height = heightFor(m_rest.width());
    return QRect(m_rest.left(), m_rest.bottom() + 1 - height, m_rest.width(), height);
}

void LocationDock::place()
{
    if (!m_content) {
        return;
    }
    const int height = heightFor(m_rest.width());
    const int offset = qRound(rise * (1 - entryProgress()));
    const QRect target(m_rest.left(), m_rest.bottom() + 1 - height + offset, m_rest.width(), height);
    if (geometry() != target) {
        setGeometry(target);
    }
}

qreal LocationDock::columnWidth(int width) const
{
    return std::max<qreal>(0, width - 2 * padX - flagSize.width() - 14 - 12 - m_favourite->width() - 8 - connectWidth);
}

LocationDock::Line LocationDock::lineFor(qreal width) const
{
    Line line;
    if (!m_content) {
        return line;
    }
    const QFontMetricsF mono(monoFont());
    const ServerConfig& server = m_content->server;
    QList<QList<Line::Item>> units;
    const QString address = mono.elidedText(oneLine(server.address()), Qt::ElideRight, std::min(addressMax, width));
    units.append(QList<Line::Item>{
        {Line::Item::Kind::address, QRectF(0, 0, mono.horizontalAdvance(address), lineHeight), address}});
    const QString latency = latencyText(m_content->ms);
    const qreal sepWidth = 2 * sepSpace + mono.horizontalAdvance(QStringLiteral("·"));
    units.append(QList<Line::Item>{
        {Line::Item::Kind::sep, QRectF(0, 0, sepWidth, lineHeight), QStringLiteral("·")},
        {Line::Item::Kind::latency, QRectF(0, 0, mono.horizontalAdvance(latency), lineHeight), latency}});
    if (const std::optional<int> load = server.load()) {
        const QString word = QStringLiteral("load");
        const QString value = QStringLiteral("%1%").arg(*load);
        units.append(QList<Line::Item>{
            {Line::Item::Kind::sep, QRectF(0, 0, sepWidth, lineHeight), QStringLiteral("·")},
            {Line::Item::Kind::loadWord, QRectF(0, 0, mono.horizontalAdvance(word) + 6, lineHeight), word},
            {Line::Item::Kind::meter, QRectF(0, 0, meterWidth + 6, lineHeight), QString()},
            {Line::Item::Kind::loadValue, QRectF(0, 0, mono.horizontalAdvance(value), lineHeight), value}});
    }
    qreal x = 0;
    for (QList<Line::Item>& unit : units) {
        qreal unitWidth = 0;
        for (const Line::Item& item : unit) {
            unitWidth += item.rect.width();
        }
        if (x > 0 && x + unitWidth > width) {
            // A unit that starts a line drops its separator.
            if (unit.first().kind == Line::Item::Kind::sep) {
                unitWidth -= unit.first().rect.width();
                unit.removeFirst();
            }
            ++line.lines;
            x = 0;
        }
        for (Line::Item& item : unit) {
            item.rect.moveTopLeft(QPointF(x, (line.lines - 1) * lineHeight));
            x += item.rect.width();
            line.items.append(item);
        }
    }
    return line;
}

int LocationDock::heightFor(int width) const
{
    const qreal name = QFontMetricsF(nameFont()).height();
    const qreal column = name + 3 + lineFor(columnWidth(width)).lines * lineHeight;
    return qCeil(2 * padY + std::max({44.0, flagSize.height(), column}));
}

QStringList LocationDock::shownTexts() const
{
    if (!m_content) {
        return {};
    }
    const qreal column = columnWidth(width());
    QStringList texts{
        QFontMetricsF(nameFont()).elidedText(oneLine(m_content->server.displayName()), Qt::ElideRight, column)};
    for (const Line::Item& item : lineFor(column).items) {
        if (item.kind != Line::Item::Kind::sep && item.kind != Line::Item::Kind::meter) {
            texts.append(item.text);
        }
    }
    return texts;
}

void LocationDock::layOutChildren()
{
    const int right = width() - static_cast<int>(padX);
    m_connect->move(right - m_connect->width(), (height() - m_connect->height()) / 2);
    m_favourite->move(m_connect->x() - 8 - m_favourite->width(), (height() - m_favourite->height()) / 2);
    // While it enters, the dock paints its buttons itself, faded with it.
    m_connect->setVisible(!m_entering);
    m_favourite->setVisible(!m_entering);
}

void LocationDock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutChildren();
    followShadow();
}

void LocationDock::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    followShadow();
}

void LocationDock::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followShadow();
}

void LocationDock::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_shadow) {
        m_shadow->hide();
    }
}

void LocationDock::followShadow()
{
    if (m_shadow) {
        static_cast<DockShadow*>(m_shadow.data())->follow();
    }
}

void LocationDock::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_content && m_content->busy) {
            if (onCancel) {
                onCancel();
            }
        } else if (onConnect) {
            onConnect();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LocationDock::paintEvent(QPaintEvent*)
{
    if (!m_content) {
        return;
    }
    const Line line = lineFor(columnWidth(width()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(entryProgress());
    m_body.paint(painter, *this, {shownTexts(), m_content->favourite, m_content->connectedHere},
                 [&](QPainter& into) { paintBody(into, line); });
    const qreal left = padX + flagSize.width() + 14;
    const qreal top = (height() - (QFontMetricsF(nameFont()).height() + 3 + line.lines * lineHeight)) / 2;
    for (const Line::Item& item : line.items) {
        if (item.kind == Line::Item::Kind::meter) {
            const QRectF track(left + item.rect.left(),
                               top + QFontMetricsF(nameFont()).height() + 3 + item.rect.center().y() - 1.5, meterWidth,
                               3);
            const QRectF fill(track.left(), track.top(), track.width() * meterFill(), track.height());
            QLinearGradient gradient(track.topLeft(), track.topRight());
            gradient.setColorAt(0, KorvColors::accentLo());
            gradient.setColorAt(1, KorvColors::accentHi());
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawRoundedRect(fill, 1.5, 1.5);
        }
    }
    if (FocusRing::shows(*this)) {
        FocusRing::paint(painter, QRectF(m_connect->geometry()), 11);
    }
    if (m_entering) {
        // The buttons are hidden while the dock enters: paint them here, at the dock's opacity.
        for (QWidget* child : {static_cast<QWidget*>(m_favourite), static_cast<QWidget*>(m_connect)}) {
            child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
        }
    }
}

void LocationDock::paintBody(QPainter& painter, const Line& line) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(withAlpha(KorvColors::surface(), 0.88));
    painter.drawRoundedRect(box, radius, radius);
    const ServerConfig& server = m_content->server;
    CountryFlagBox::paint(painter, QRectF(QPointF(padX, (height() - flagSize.height()) / 2), flagSize),
                          {.code = server.country(),
                           .name = server.name(),
                           .width = flagSize.width(),
                           .height = flagSize.height(),
                           .selected = true});
    const qreal left = padX + flagSize.width() + 14;
    const qreal column = columnWidth(width());
    const qreal nameHeight = QFontMetricsF(nameFont()).height();
    const qreal top = (height() - (nameHeight + 3 + line.lines * lineHeight)) / 2;
    painter.setFont(nameFont());
    painter.setPen(KorvColors::text());
    drawTextWithFlags(painter, QRectF(left, top, column, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(nameFont()).elidedText(oneLine(server.displayName()), Qt::ElideRight, column));
    painter.setFont(monoFont());
    for (const Line::Item& item : line.items) {
        const QRectF at = item.rect.translated(left, top + nameHeight + 3);
        switch (item.kind) {
        case Line::Item::Kind::address:
        case Line::Item::Kind::sep:
        case Line::Item::Kind::loadWord:
            painter.setPen(KorvColors::muted());
            painter.drawText(
                at, item.kind == Line::Item::Kind::sep ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter, item.text);
            break;
        case Line::Item::Kind::latency:
            painter.setPen(pingColour(m_content->ms));
            painter.drawText(at, Qt::AlignLeft | Qt::AlignVCenter, item.text);
            break;
        case Line::Item::Kind::meter:
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::borderSoft());
            painter.drawRoundedRect(QRectF(at.left(), at.center().y() - 1.5, meterWidth, 3), 1.5, 1.5);
            break;
        case Line::Item::Kind::loadValue:
            painter.setPen(KorvColors::text2());
            painter.drawText(at, Qt::AlignLeft | Qt::AlignVCenter, item.text);
            break;
        }
    }
}
