#include "screens/server_actions.h"

#include <memory>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "models/countries.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/map/map_canvas.h"
#include "widgets/modal_overlay.h"
#include "widgets/thin_scroll.h"

namespace {

constexpr int sheetWidth = 560;

// One entry: glyph, title and an optional muted subtitle, each one line.
class ActionEntry : public QAbstractButton
{
public:
    ActionEntry(char32_t glyph, const QString& title, const QString& subtitle, QWidget* parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
        , m_subtitle(mapOneLine(subtitle))
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(m_subtitle.isEmpty() ? 52 : 60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override { return {320, minimumHeight()}; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!clickOnEnter(*this, event)) {
            QAbstractButton::keyPressEvent(event);
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        static const QFont titleFont = KorvText::ui(13.5, {.weight = 600}).font;
        static const QFont subtitleFont = KorvText::ui(11.5).font;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(8, 1, -8, -1);
        if (isDown() || underMouse()) {
            painter.fillRect(box, KorvColors::tint(isDown() ? 0.07 : 0.04));
        }
        if (FocusRing::shows(*this)) {
            FocusRing::paintWithin(painter, box, 10);
        }
        KorvIcons::paint(painter, QPointF(box.left() + 24, box.center().y()), m_glyph, 20, KorvColors::text2());
        const qreal left = box.left() + 52;
        const qreal width = box.right() - 16 - left;
        painter.setFont(titleFont);
        painter.setPen(KorvColors::text());
        const QString title = QFontMetricsF(titleFont).elidedText(text(), Qt::ElideRight, width);
        if (m_subtitle.isEmpty()) {
            painter.drawText(QRectF(left, box.top(), width, box.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
            return;
        }
        painter.drawText(QRectF(left, box.top() + 10, width, 20), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter.setFont(subtitleFont);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(left, box.top() + 30, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(subtitleFont).elidedText(m_subtitle.left(512), Qt::ElideRight, width));
    }

private:
    char32_t m_glyph;
    QString m_subtitle;
};

} // namespace

QCoro::Task<std::optional<QString>> showServerActions(QWidget* context, ServerConfig server, bool favourite)
{
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("korvServerActions"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    const bool aliased = server.alias() && !server.alias()->trimmed().isEmpty();
    const bool placed = server.hasLocation();
    auto* rename = new ActionEntry(KorvIcons::driveFileRenameOutline,
                                   aliased ? QStringLiteral("Change name") : QStringLiteral("Give it a name"),
                                   server.name(), sheet);
    rename->setObjectName(QStringLiteral("rename"));
    auto* geo = new ActionEntry(
        KorvIcons::place, placed ? QStringLiteral("Change location") : QStringLiteral("Set location on the map"),
        placed ? countryName(server.country()) : QStringLiteral("Unplaced — pick a country to see it on the map"),
        sheet);
    geo->setObjectName(QStringLiteral("geo"));
    auto* fav = new ActionEntry(favourite ? KorvIcons::star : KorvIcons::starBorder,
                                favourite ? QStringLiteral("Remove favourite") : QStringLiteral("Add to favourites"),
                                QString(), sheet);
    fav->setObjectName(QStringLiteral("fav"));
    column->addWidget(rename);
    column->addWidget(geo);
    column->addWidget(fav);

    auto answer = std::make_shared<std::optional<QString>>();
    // Capped at the window, the entries scroll when it is shorter than the sheet.
    auto* scroll = new FittedScroll(sheet, sheetWidth);
    const QPointer<ModalOverlay> overlay = ModalOverlay::open(
        context, scroll, {.placement = ModalOverlay::Placement::bottomSheet, .maxWidth = sheetWidth, .radius = 20});
    if (!overlay) {
        co_return std::nullopt;
    }
    const auto pick = [answer, overlay](const QString& result) {
        *answer = result;
        if (overlay) {
            overlay->dismiss();
        }
    };
    QObject::connect(rename, &QAbstractButton::clicked, sheet, [pick] { pick(QStringLiteral("rename")); });
    QObject::connect(geo, &QAbstractButton::clicked, sheet, [pick] { pick(QStringLiteral("geo")); });
    QObject::connect(fav, &QAbstractButton::clicked, sheet, [pick] { pick(QStringLiteral("fav")); });
    auto closing = ModalOverlay::closed(overlay);
    co_await std::move(closing);
    std::optional<QString> result = *answer;
    co_return result;
}
