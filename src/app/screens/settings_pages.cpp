#include "screens/settings_pages.h"

#include <cmath>
#include <exception>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/plain_label.h"
#include "widgets/prompt_field.h"
#include "widgets/toast.h"

GlyphView::GlyphView(char32_t glyph, qreal px, ColourRole colour, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_px(px)
    , m_colour(colour)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setGlyph(char32_t glyph, ColourRole colour)
{
    if (glyph != m_glyph || colour != m_colour) {
        m_glyph = glyph;
        m_colour = colour;
        update();
    }
}

QSize GlyphView::sizeHint() const
{
    const int edge = static_cast<int>(std::ceil(m_px));
    return {edge, edge};
}

void GlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    KorvIcons::paint(painter, QRectF(rect()).center(), m_glyph, m_px, m_colour());
}

KorvIconButton* glyphButton(char32_t glyph, qreal px, ColourRole colour, const QString& toolTip, TapAction onTap,
                            QWidget* parent)
{
    auto* button = new KorvIconButton(
        {.icon = glyph, .tooltip = toolTip, .size = std::ceil(px) + 14, .glyph = px, .colour = colour, .boxed = false},
        parent);
    // Its size hint is a preference: the pages' bars and rows may give it less.
    button->setMinimumSize(0, 0);
    button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QObject::connect(button, &QAbstractButton::clicked, button, [onTap = std::move(onTap)] {
        // The action may delete the button: it runs from a copy.
        if (const TapAction action = onTap) {
            action();
        }
    });
    return button;
}

namespace {

QFont headerTitleFont()
{
    return KorvText::display(18, 600).font;
}

QFont headerSubtitleFont()
{
    return KorvText::ui(11.5).font;
}

constexpr int headerLeft = 8;
constexpr int headerTop = 8;
constexpr int headerRight = 12;
constexpr int headerBottom = 8;
constexpr int headerGap = 6;

} // namespace

PageHeader::PageHeader(const QString& title, const QString& subtitle, TapAction onBack, QWidget* action,
                       QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_back(glyphButton(SettingsGlyph::arrowBack, 20, &KorvColors::text2, QStringLiteral("Back"), std::move(onBack),
                         this))
    , m_action(action)
{
    m_back->setObjectName(QStringLiteral("backButton"));
    if (m_action) {
        m_action->setParent(this);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PageHeader::setSubtitle(const QString& subtitle)
{
    if (subtitle != m_subtitle.source()) {
        m_subtitle.setText(subtitle);
        update();
    }
}

QString PageHeader::subtitle() const
{
    return m_subtitle.source();
}

QSize PageHeader::sizeHint() const
{
    const qreal texts = QFontMetricsF(headerTitleFont()).height() + QFontMetricsF(headerSubtitleFont()).height();
    const int content = std::max({static_cast<int>(std::ceil(texts)), m_back->sizeHint().height(),
                                  m_action ? m_action->sizeHint().height() : 0});
    return {360, headerTop + content + headerBottom};
}

void PageHeader::resizeEvent(QResizeEvent* event)
{
    const int bodyHeight = height() - headerTop - headerBottom;
    const QSize back = m_back->sizeHint();
    m_back->setGeometry(headerLeft, headerTop + (bodyHeight - back.height()) / 2, back.width(), back.height());
    if (m_action) {
        const QSize hint = m_action->sizeHint();
        m_action->setGeometry(width() - headerRight - hint.width(), headerTop + (bodyHeight - hint.height()) / 2,
                              hint.width(), hint.height());
    }
    QWidget::resizeEvent(event);
}

void PageHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal left = m_back->geometry().right() + 1 + headerGap;
    const qreal right = m_action ? m_action->geometry().left() - headerGap : width() - headerRight;
    const qreal span = std::max<qreal>(0, right - left);
    const QFont titleFont = headerTitleFont();
    const QFont subtitleFont = headerSubtitleFont();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const qreal top = (height() - titleMetrics.height() - subtitleMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(KorvColors::text());
    painter.drawText(QPointF(left, top + titleMetrics.ascent()), m_title.fitted(titleFont, span));
    painter.setFont(subtitleFont);
    painter.setPen(KorvColors::muted());
    painter.drawText(QPointF(left, top + titleMetrics.height() + subtitleMetrics.ascent()),
                     m_subtitle.fitted(subtitleFont, span));
}

namespace {

constexpr int noteGlyphGap = 10;

QFont noteFont(qreal lineHeight)
{
    return KorvText::ui(11.5, {.height = lineHeight}).font;
}

} // namespace

PageNote::PageNote(char32_t glyph, const QString& text, Look look, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_look(look)
{
    if (!m_look.textColour) {
        m_look.textColour = &KorvColors::muted;
    }
    auto* row = new QHBoxLayout(this);
    const int pad = qRound(m_look.padding);
    row->setContentsMargins(pad + qRound(m_look.glyphPx) + noteGlyphGap, pad, pad, pad);
    m_text = plainLabel(text, noteFont(m_look.lineHeight), m_look.textColour, this);
    row->addWidget(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString PageNote::text() const
{
    return m_text->text();
}

int PageNote::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

QSize PageNote::sizeHint() const
{
    return layout()->sizeHint();
}

void PageNote::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        QPalette colours = m_text->palette();
        colours.setColor(QPalette::WindowText, m_look.textColour());
        m_text->setPalette(colours);
    }
    QWidget::changeEvent(event);
}

void PageNote::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = KorvColors::surface2();
    QColor outline = KorvColors::borderSoft();
    if (m_look.mutedBox) {
        fill = KorvColors::muted();
        fill.setAlphaF(0.08);
        outline = KorvColors::muted();
        outline.setAlphaF(0.25);
    }
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    const qreal half = 0.5;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_look.radius - half,
                            m_look.radius - half);
    // The glyph stands by the first line of the text.
    const qreal firstLine = QFontMetricsF(m_text->font()).lineSpacing();
    const QPointF centre(m_look.padding + m_look.glyphPx / 2, m_look.padding + std::max(m_look.glyphPx, firstLine) / 2);
    KorvIcons::paint(painter, centre, m_glyph, m_look.glyphPx, KorvColors::muted());
}

KorvButton* textButton(const QString& text, ColourRole colour, int weight, QWidget* parent)
{
    return new KorvButton({.text = text,
                           .height = 30,
                           .padding = 10,
                           .radius = 8,
                           .inset = 1,
                           .fontSize = 12.5,
                           .weight = weight,
                           .ink = colour},
                          parent);
}

namespace {

constexpr int barHeight = 3;
constexpr int runningSweepMs = 1400;

QFont statusFont()
{
    return KorvText::ui(9).font;
}

} // namespace

ThinProgress::ThinProgress(int width, bool withStatus, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_withStatus(withStatus)
{
    m_clock = new FrameClock(this, [this] { return running(); });
    connect(m_clock, &FrameClock::ticked, this, qOverload<>(&QWidget::update));
    setFixedSize(sizeHint());
}

bool ThinProgress::running() const
{
    return !m_fraction || *m_fraction <= 0;
}

void ThinProgress::setProgress(std::optional<qreal> fraction, const QString& status)
{
    if (fraction) {
        fraction = std::min<qreal>(*fraction, 1);
    }
    const bool wasRunning = running();
    const bool moved = fraction != m_fraction;
    m_fraction = fraction;
    if (status != m_status.source()) {
        m_status.setText(status);
        update();
    } else if (moved) {
        update(0, 0, width(), barHeight);
    }
    if (wasRunning != running()) {
        m_clock->reconsider();
    }
}

QSize ThinProgress::sizeHint() const
{
    if (!m_withStatus) {
        return {m_width, barHeight};
    }
    return {m_width, barHeight + 4 + static_cast<int>(std::ceil(QFontMetricsF(statusFont()).height()))};
}

void ThinProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), barHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::tint(0.08));
    painter.drawRoundedRect(track, 1.5, 1.5);
    painter.setBrush(KorvColors::accent());
    if (running()) {
        // A third of the track sweeping across, still while motion is reduced.
        const qreal phase =
            m_clock->motionReduced() ? 0.5 : static_cast<qreal>(m_clock->elapsed() % runningSweepMs) / runningSweepMs;
        const qreal span = track.width() / 3;
        const qreal left = -span + phase * (track.width() + span);
        painter.setClipRect(track);
        painter.drawRoundedRect(QRectF(left, 0, span, barHeight), 1.5, 1.5);
        painter.setClipping(false);
    } else {
        painter.drawRoundedRect(QRectF(0, 0, track.width() * *m_fraction, barHeight), 1.5, 1.5);
    }
    if (m_withStatus) {
        const QFont font = statusFont();
        painter.setFont(font);
        painter.setPen(KorvColors::muted());
        painter.drawText(QPointF(0, barHeight + 4 + QFontMetricsF(font).ascent()), m_status.fitted(font, width()));
    }
}

QString initialsOf(const QString& name)
{
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    int taken = 0;
    while (taken < 2) {
        const qsizetype next = clusters.toNextBoundary();
        if (next < 0) {
            break;
        }
        end = next;
        // An older table splits a joined emoji after each U+200D: the sequence stays one character.
        if (next < name.size() && name.at(next - 1) == QChar(0x200D)) {
            continue;
        }
        ++taken;
    }
    return name.left(end).toUpper();
}

PromptField* searchField(const QString& hint, const QFont& font, QWidget* parent)
{
    auto* field = new PromptField(QString(), parent);
    field->setFont(font);
    field->setPlaceholderText(hint);
    field->setLeadingGlyph(SettingsGlyph::search);
    return field;
}

namespace {

constexpr qreal closePx = 16;
constexpr qreal closeBox = 30;

} // namespace

int RemovableRow::height()
{
    // Every row keeps the divider's pixel, so rows are of one height; the last one leaves it blank.
    return KorvListRow::rowHeight(false, closeBox, true);
}

QRectF RemovableRow::buttonRect(const QRectF& row)
{
    const qreal body = row.height() - 1;
    return {row.right() - 14 - closeBox, row.top() + (body - closeBox) / 2, closeBox, closeBox};
}

void RemovableRow::paint(QPainter& painter, const QRectF& rect, const ElidedLine& title, char32_t icon, bool divider,
                         const QPainterPath& clip)
{
    KorvListRow::paintRow(painter, QRectF(rect.topLeft(), QSizeF(rect.width(), rect.height() - (divider ? 0 : 1))),
                          {.title = &title, .icon = icon, .trailingWidth = closeBox, .divider = divider}, clip);
    KorvIcons::paint(painter, buttonRect(rect).center(), SettingsGlyph::close, closePx, KorvColors::danger());
}

QScrollArea* scrollingColumn(QWidget* parent, QVBoxLayout** column)
{
    auto* area = new QScrollArea(parent);
    // The rows inside are the stops; a row's focus scrolls it into view.
    area->setFocusPolicy(Qt::NoFocus);
    themeScrollBar(area->verticalScrollBar());
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(area);
    body->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    *column = new QVBoxLayout(body);
    (*column)->setSpacing(0);
    area->setWidget(body);
    return area;
}

void reportFailure(QWidget* page, const QString& action, const QString& reason)
{
    if (page && page->isVisible()) {
        showKorvToast(page, reason, true);
        return;
    }
    qWarning().noquote() << QStringLiteral("settings: %1 failed: %2").arg(action, reason);
}

namespace {

QCoro::Task<> settle(QPointer<QWidget> page, QString action, QCoro::Task<> work)
{
    try {
        co_await work;
    } catch (const std::exception& failure) {
        reportFailure(page, action, QString::fromUtf8(failure.what()));
    } catch (...) {
        reportFailure(page, action, QStringLiteral("An unexpected error occurred."));
    }
}

} // namespace

void runCaught(QPointer<QWidget> page, QString action, QCoro::Task<> work)
{
    // Detached: the page's continuations check the page themselves; this only keeps failures from vanishing.
    settle(std::move(page), std::move(action), std::move(work));
}
