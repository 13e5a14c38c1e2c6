#include "screens/source_list.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>
#include <QVariantAnimation>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/motion.h"
#include "widgets/plain_label.h"
#include "widgets/thin_scroll.h"

namespace {

constexpr int rowHeight = 66;
constexpr int quotaHeight = 30;
constexpr qreal padding = 14;
constexpr qreal badgeSize = 32;
constexpr int tintMs = 160;

QFont labelFont()
{
    return KorvText::ui(14, {.weight = 600}).font;
}

QFont subtitleFont()
{
    return KorvText::ui(12).font;
}

QFont quotaFont()
{
    return KorvText::mono(10.5).font;
}

struct KindLook
{
    char32_t glyph;
    QColor colour;
};

KindLook kindLook(SourceKind kind)
{
    switch (kind) {
    case SourceKind::account:
        return {KorvIcons::accountCircle, KorvColors::accent()};
    case SourceKind::subscription:
        return {KorvIcons::rssFeed, KorvColors::upload()};
    case SourceKind::manual:
        break;
    }
    return {KorvIcons::contentPaste, KorvColors::warn()};
}

} // namespace

SourceCard::SourceCard(const SourceCardActions& actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_more(new KorvIconButton(
          {.icon = KorvIcons::moreVert, .tooltip = QStringLiteral("More"), .size = 32, .glyph = 20, .boxed = false},
          this))
    , m_spinner(new KorvSpinner(14, KorvColors::accent(), 2, this))
    , m_bar(new QuotaBar(0, 3, this))
    , m_tintAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("sourceCard"));
    // The list owns the keyboard: pooled cards change rows under a focus.
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setFocusPolicy(Qt::NoFocus);
    m_spinner->hide();
    m_tintAnimation->setDuration(tintMs);
    connect(m_tintAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_tint = value.toReal();
        update();
    });
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        if (m_actions.menu) {
            m_actions.menu(m_look.id, menuPoint());
        }
    });
    m_hold.setSingleShot(true);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        if (m_actions.toggle) {
            m_actions.toggle(m_look.id);
        }
    });
}

int SourceCard::heightFor(bool quota)
{
    return rowHeight + (quota ? quotaHeight : 0);
}

void SourceCard::setLook(const SourceCardLook& look)
{
    const bool same = look.id == m_look.id && m_switch;
    // A sync rebuilds the looks of every card in view: only those that changed repaint.
    if (same && look == m_look) {
        return;
    }
    if (!same) {
        cancelPress();
        // Another source: its switch and tint start where they stand, without sliding.
        delete m_switch;
        m_switch = new KorvSwitch(
            look.enabled,
            [this](bool on) {
                if (m_actions.setEnabled) {
                    m_actions.setEnabled(m_look.id, on);
                }
            },
            this);
        m_switch->setObjectName(QStringLiteral("enabledSwitch"));
        // The list owns the keyboard: Space on the current card flips it.
        m_switch->setFocusPolicy(Qt::NoFocus);
        m_tintAnimation->stop();
        m_tint = look.selected ? 1 : 0;
    }
    const bool wasSelected = m_look.selected;
    m_look = look;
    m_label.setText(look.label);
    m_subtitle.setText(look.subtitle);
    m_switch->setValue(look.enabled);
    m_switch->setVisible(!look.refreshing);
    m_more->setVisible(!look.refreshing);
    m_spinner->setVisible(look.refreshing);
    m_bar->setVisible(look.quota.has_value());
    if (look.quota) {
        m_bar->setPercent(look.quota->percent);
    }
    if (same && wasSelected != look.selected) {
        animateTint(look.selected ? 1 : 0);
    }
    place();
    update();
}

void SourceCard::animateTint(qreal to)
{
    m_tintAnimation->stop();
    if (reducedMotion() || !isVisible()) {
        m_tint = to;
        update();
        return;
    }
    m_tintAnimation->setStartValue(m_tint);
    m_tintAnimation->setEndValue(to);
    m_tintAnimation->start();
}

void SourceCard::setCurrent(bool current)
{
    if (current != m_current) {
        m_current = current;
        update();
    }
}

void SourceCard::cancelPress()
{
    m_hold.stop();
    m_pressed = false;
    m_held = false;
}

QPoint SourceCard::menuPoint() const
{
    return m_more->mapToGlobal(QPoint(0, m_more->height()));
}

void SourceCard::place()
{
    const int top = (rowHeight - 32) / 2;
    const int right = width() - int(padding) + 4;
    m_more->move(right - m_more->width(), top);
    if (m_switch) {
        m_switch->move(right - m_more->width() - 6 - m_switch->width(), (rowHeight - m_switch->height()) / 2);
    }
    m_spinner->move(right - m_spinner->width() - 8, (rowHeight - m_spinner->height()) / 2);
    m_bar->setGeometry(int(padding), rowHeight - 4, std::max(0, width() - 2 * int(padding)), 3);
}

QRectF SourceCard::textRect() const
{
    qreal left = padding + (m_look.selecting ? 30 : 0) + badgeSize + 12;
    const qreal right = m_look.refreshing ? width() - padding - 30 : width() - padding - 32 - 6 - 40 - 8;
    return QRectF(left, 0, std::max<qreal>(0, right - left), rowHeight);
}

QString SourceCard::shownLabel() const
{
    const qreal pin = m_look.pinned ? 22 : 0;
    return m_label.fitted(labelFont(), std::max<qreal>(0, textRect().width() - pin));
}

QString SourceCard::shownSubtitle() const
{
    return m_subtitle.fitted(subtitleFont(), textRect().width());
}

QRectF SourceCard::pinRect() const
{
    if (!m_look.pinned) {
        return {};
    }
    const QRectF text = textRect();
    const qreal width = QFontMetricsF(labelFont()).horizontalAdvance(shownLabel());
    return QRectF(text.left() + width + 4, 14, 18, 20);
}

bool SourceCard::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (pinRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Its locations are listed first"), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

void SourceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(mix(KorvColors::border(), KorvColors::accent(), m_tint), 1));
    painter.setBrush(mix(KorvColors::surface(), KorvColors::accentTint(), m_tint));
    painter.drawRoundedRect(box, 16, 16);
    if (m_current && parentWidget() && parentWidget()->parentWidget()
        && FocusRing::shows(*parentWidget()->parentWidget())) {
        FocusRing::paintWithin(painter, rect(), 16);
    }

    qreal x = padding;
    const qreal mid = rowHeight / 2.0;
    if (m_look.selecting) {
        KorvIcons::paint(painter, QPointF(x + 11, mid),
                         m_look.selected ? KorvIcons::checkBox : KorvIcons::checkBoxOutlineBlank, 22,
                         m_look.selected ? KorvColors::accent() : KorvColors::muted());
        x += 30;
    }
    const KindLook kind = kindLook(m_look.kind);
    const QRectF badge(x, mid - badgeSize / 2, badgeSize, badgeSize);
    painter.setPen(QPen(withAlpha(kind.colour, 0.3), 1));
    painter.setBrush(withAlpha(kind.colour, 0.12));
    painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    KorvIcons::paint(painter, badge.center(), kind.glyph, 16, kind.colour);

    const QRectF text = textRect();
    painter.setFont(labelFont());
    painter.setPen(KorvColors::text());
    drawTextWithFlags(painter, QRectF(text.left(), 12, text.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                      shownLabel());
    if (m_look.pinned) {
        KorvIcons::paint(painter, pinRect().center(), KorvIcons::pushPin, 14, KorvColors::accent());
    }
    painter.setFont(subtitleFont());
    painter.setPen(m_look.error ? KorvColors::danger() : KorvColors::muted());
    painter.drawText(QRectF(text.left(), 34, text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, shownSubtitle());

    if (m_look.quota) {
        const QRectF line(padding, rowHeight + 4, width() - 2 * padding, 18);
        painter.setFont(quotaFont());
        painter.setPen(KorvColors::muted());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, m_look.quota->left);
        if (!m_look.quota->right.isEmpty()) {
            painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, m_look.quota->right);
        }
    }
}

void SourceCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SourceCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_held = false;
    m_pressAt = event->position().toPoint();
    m_hold.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
}

void SourceCard::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed
        && (event->position().toPoint() - m_pressAt).manhattanLength()
            >= QGuiApplication::styleHints()->startDragDistance()) {
        // A drag is no press.
        cancelPress();
    }
}

void SourceCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    const bool held = m_held;
    cancelPress();
    if (!held && rect().contains(event->position().toPoint()) && m_actions.tap) {
        m_actions.tap(m_look.id);
    }
}

void SourceCard::hideEvent(QHideEvent* event)
{
    cancelPress();
    QWidget::hideEvent(event);
}

SourceList::SourceList(SourceCardActions actions, std::function<SourceCardLook(const QString& id)> lookOf,
                       QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_actions(std::move(actions))
    , m_lookOf(std::move(lookOf))
{
    setObjectName(QStringLiteral("sourceList"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    themeScrollBars(this);
}

void SourceList::setRows(QList<SourceRow> rows)
{
    m_rows = std::move(rows);
    m_tops.resize(m_rows.size());
    int top = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = top;
        top += SourceCard::heightFor(m_rows[i].hasQuota) + gap;
    }
    m_total = m_rows.isEmpty() ? 0 : top - gap;
    m_current = std::clamp(m_current, 0, std::max(0, int(m_rows.size()) - 1));
    updateRange();
    layOut(true);
}

void SourceList::refreshLooks()
{
    layOut(true);
}

void SourceList::updateRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_total - viewport()->height()));
}

int SourceList::rowAt(int y) const
{
    // The last row whose top is at or above y.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return std::max(0, int(after - m_tops.begin()) - 1);
}

void SourceList::layOut(bool refresh)
{
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int width = viewport()->width();
    QHash<QString, SourceCard*> bound;
    QList<int> shown;
    if (!m_rows.isEmpty() && height > 0) {
        for (int row = rowAt(offset); row < m_rows.size() && m_tops[row] < offset + height; ++row) {
            shown.append(row);
        }
    }
    // Cards keep their source when it stays in view; the rest are free for the others.
    QList<SourceCard*> free;
    QSet<QString> wanted;
    for (const int row : shown) {
        wanted.insert(m_rows[row].id);
    }
    for (SourceCard* card : std::as_const(m_pool)) {
        const QString& id = card->look().id;
        if (!card->isHidden() && wanted.contains(id) && !bound.contains(id)) {
            bound.insert(id, card);
        } else {
            free.append(card);
        }
    }
    for (const int row : shown) {
        const SourceRow& entry = m_rows[row];
        SourceCard* card = bound.value(entry.id);
        const bool fresh = !card;
        if (!card) {
            if (free.isEmpty()) {
                card = new SourceCard(m_actions, viewport());
                m_pool.append(card);
            } else {
                card = free.takeFirst();
            }
            bound.insert(entry.id, card);
        }
        // A scroll step rebinds only the cards that come into view.
        if (fresh || refresh) {
            card->setLook(m_lookOf(entry.id));
        }
        card->setGeometry(0, m_tops[row] - offset, width, SourceCard::heightFor(entry.hasQuota));
        card->setCurrent(row == m_current);
        card->show();
    }
    for (SourceCard* card : std::as_const(free)) {
        card->hide();
    }
    m_bound = bound;
}

SourceCard* SourceList::cardOf(const QString& id) const
{
    return m_bound.value(id);
}

void SourceList::setCurrent(int row)
{
    if (m_rows.isEmpty()) {
        return;
    }
    m_current = std::clamp(row, 0, int(m_rows.size()) - 1);
    scrollToRow(m_current);
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it) {
        it.value()->setCurrent(it.key() == m_rows[m_current].id);
    }
}

void SourceList::scrollToRow(int row)
{
    if (row < 0 || row >= m_rows.size()) {
        return;
    }
    const int top = m_tops[row];
    const int bottom = top + SourceCard::heightFor(m_rows[row].hasQuota);
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + viewport()->height()) {
        bar->setValue(bottom - viewport()->height());
    }
}

void SourceList::scrollContentsBy(int, int)
{
    for (SourceCard* card : std::as_const(m_pool)) {
        card->cancelPress();
    }
    layOut(false);
}

void SourceList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layOut(false);
}

bool SourceList::viewportEvent(QEvent* event)
{
    // The page paints the background; the viewport paints nothing of its own.
    if (event->type() == QEvent::Paint) {
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void SourceList::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    for (SourceCard* card : std::as_const(m_pool)) {
        card->update();
    }
}

void SourceList::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    for (SourceCard* card : std::as_const(m_pool)) {
        card->update();
    }
}

void SourceList::keyPressEvent(QKeyEvent* event)
{
    if (m_rows.isEmpty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const QString id = m_rows[m_current].id;
    switch (event->key()) {
    case Qt::Key_Down:
        setCurrent(m_current + 1);
        return;
    case Qt::Key_Up:
        setCurrent(m_current - 1);
        return;
    case Qt::Key_Home:
        setCurrent(0);
        return;
    case Qt::Key_End:
        setCurrent(int(m_rows.size()) - 1);
        return;
    case Qt::Key_Space:
        if (SourceCard* card = cardOf(id); card && !card->look().refreshing && m_actions.setEnabled) {
            m_actions.setEnabled(id, !card->look().enabled);
        }
        return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        if (event->key() == Qt::Key_F10 && !(event->modifiers() & Qt::ShiftModifier)) {
            break;
        }
        scrollToRow(m_current);
        if (SourceCard* card = cardOf(id); card && m_actions.menu) {
            m_actions.menu(id, card->menuPoint());
        }
        return;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
