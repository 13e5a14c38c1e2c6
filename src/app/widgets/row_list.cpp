#include "widgets/row_list.h"

#include <algorithm>

#include <QtMath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolTip>

#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/ink_ripple.h"

namespace {

// A row with its button's ring, which reaches past the row.
QRect withRingReach(const QRect& row)
{
    const int reach = qCeil(FocusRing::margin) + 1;
    return row.adjusted(-reach, -reach, reach, reach);
}

} // namespace

KorvRowList::KorvRowList(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_ripple(std::make_unique<InkRipple>(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

KorvRowList::~KorvRowList() = default;

void KorvRowList::setCount(int count)
{
    cancelPress();
    m_count = std::max(0, count);
    if (m_current >= m_count) {
        m_current = m_count - 1;
    }
    m_button = std::min(m_button, buttonCount(m_current) - 1);
    setFixedHeight(m_count * m_options.rowHeight + 2 * m_options.ringRoom);
    updateGeometry();
    update();
}

void KorvRowList::updateRow(int index)
{
    if (index >= 0 && index < m_count) {
        update(withRingReach(rowRect(index)));
    }
}

QRect KorvRowList::rowRect(int index) const
{
    const int room = m_options.ringRoom;
    return {room, room + index * m_options.rowHeight, width() - 2 * room, m_options.rowHeight};
}

int KorvRowList::rowAt(QPoint at) const
{
    const int room = m_options.ringRoom;
    if (at.x() < room || at.x() >= width() - room || at.y() < room || m_options.rowHeight <= 0) {
        return -1;
    }
    const int row = (at.y() - room) / m_options.rowHeight;
    return row < m_count ? row : -1;
}

void KorvRowList::setCurrentRow(int index)
{
    const int next = m_count == 0 ? -1 : std::clamp(index, 0, m_count - 1);
    if (next == m_current) {
        return;
    }
    updateRow(m_current);
    m_current = next;
    // The keys stay in the same column of the next row, as far as it has buttons.
    m_button = std::min(m_button, buttonCount(m_current) - 1);
    updateRow(m_current);
    revealCurrent();
}

int KorvRowList::buttonCount(int row) const
{
    if (row < 0 || row >= m_count || !m_options.buttons || !m_options.onButton) {
        return 0;
    }
    return static_cast<int>(m_options.buttons(row, rowRect(row)).size());
}

void KorvRowList::setCurrentButton(int button)
{
    m_button = std::clamp(button, entryButton(m_current), buttonCount(m_current) - 1);
    updateRow(m_current);
}

void KorvRowList::setClipShape(std::function<QPainterPath()> shape)
{
    m_clipShape = std::move(shape);
    update();
}

QSize KorvRowList::sizeHint() const
{
    return {360, m_count * m_options.rowHeight + 2 * m_options.ringRoom};
}

int KorvRowList::entryButton(int row) const
{
    return !m_options.onTap && buttonCount(row) > 0 ? 0 : -1;
}

QVariant KorvRowList::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle && m_current >= 0) {
        return rowRect(m_current);
    }
    return QWidget::inputMethodQuery(query);
}

KorvRowList::Hit KorvRowList::hitAt(QPointF at) const
{
    const int row = rowAt(at.toPoint());
    if (row < 0) {
        return {};
    }
    if (m_options.buttons) {
        const QList<QRectF> buttons = m_options.buttons(row, rowRect(row));
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            if (buttons[i].contains(at)) {
                return {row, static_cast<int>(i)};
            }
        }
    }
    return {row, -1};
}

QPainterPath KorvRowList::clip() const
{
    if (m_clipShape) {
        return m_clipShape();
    }
    QPainterPath path;
    path.addRect(rect());
    return path;
}

void KorvRowList::revealCurrent()
{
    if (m_current < 0) {
        return;
    }
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget()) {
            const QRect row = rowRect(m_current);
            const QPoint centre = mapTo(area->widget(), row.center());
            area->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
            return;
        }
    }
}

void KorvRowList::cancelPress()
{
    m_pressed = {};
    m_ripple->release();
}

bool KorvRowList::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        const QString text = hit.row >= 0 && m_options.toolTip ? m_options.toolTip(hit.row, hit.button) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Outside texts never become markup.
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), this,
                               rowRect(hit.row));
        }
        return true;
    }
    return QWidget::event(event);
}

void KorvRowList::paintEvent(QPaintEvent* event)
{
    if (m_count == 0 || !m_options.paintRow) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = clip();
    if (m_ripple->isActive()) {
        QPainterPath row;
        row.addRect(m_rippleRow);
        m_ripple->paint(painter, shape.intersected(row));
    }
    const QRect exposed = event->rect();
    const int room = m_options.ringRoom;
    const int first = std::clamp((exposed.top() - room) / m_options.rowHeight, 0, m_count - 1);
    const int last = std::clamp((exposed.bottom() - room) / m_options.rowHeight, 0, m_count - 1);
    for (int row = first; row <= last; ++row) {
        m_options.paintRow(painter, row, rowRect(row), shape);
    }
    // The ring may reach into an exposed strip that holds none of its row.
    if (showsFocus() && m_current >= 0 && m_current < m_count
        && exposed.intersects(withRingReach(rowRect(m_current)))) {
        const QRectF row = QRectF(rowRect(m_current)).adjusted(2, 2, -2, -2);
        const QList<QRectF> buttons =
            m_button >= 0 ? m_options.buttons(m_current, rowRect(m_current)) : QList<QRectF>();
        if (m_button >= 0 && m_button < buttons.size()) {
            // Around the button, past its row: a repaint of the row takes the ring's reach along.
            const QRectF button = buttons[m_button];
            FocusRing::paint(painter, button, std::min(button.width(), button.height()) / 2);
        } else {
            FocusRing::paintWithin(painter, row, 11);
        }
    }
}

void KorvRowList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const Hit hit = hitAt(event->position());
    // A click moves the keys' place to what it hit, and the ring stays hidden until a key is pressed.
    if (hit.row >= 0) {
        updateRow(m_current);
        m_current = hit.row;
        m_button = hit.button < buttonCount(hit.row) ? hit.button : -1;
        updateRow(m_current);
    }
    if (hit.row < 0 || (hit.button < 0 && !m_options.onTap)) {
        return;
    }
    m_pressed = hit;
    if (hit.button < 0) {
        m_rippleRow = rowRect(hit.row);
        m_ripple->press(event->position(), m_rippleRow);
    }
}

void KorvRowList::mouseMoveEvent(QMouseEvent* event)
{
    const Hit hit = hitAt(event->position());
    const bool takesTap = hit.row >= 0 && (hit.button >= 0 || m_options.onTap);
    if (takesTap) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void KorvRowList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressed.row < 0) {
        return;
    }
    const Hit pressed = m_pressed;
    const Hit hit = hitAt(event->position());
    cancelPress();
    if (hit.row != pressed.row || hit.button != pressed.button) {
        return;
    }
    // The action may change the rows, or the list itself.
    if (pressed.button >= 0) {
        if (m_options.onButton) {
            m_options.onButton(pressed.row, pressed.button);
        }
    } else if (m_options.onTap) {
        m_options.onTap(pressed.row);
    }
}

void KorvRowList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrentRow(m_current - 1);
        return;
    case Qt::Key_Down:
        setCurrentRow(m_current + 1);
        return;
    case Qt::Key_Home:
        setCurrentRow(0);
        return;
    case Qt::Key_End:
        setCurrentRow(m_count - 1);
        return;
    case Qt::Key_Right:
        setCurrentButton(m_button + 1);
        return;
    case Qt::Key_Left:
        setCurrentButton(m_button - 1);
        return;
    default:
        break;
    }
    if (isPress(event) && m_current >= 0 && (m_button >= 0 || m_options.onTap)) {
        // A held key presses once: a switch would flip at the repeat rate. The action may change the rows.
        if (event->isAutoRepeat()) {
            return;
        }
        if (m_button >= 0) {
            m_options.onButton(m_current, m_button);
        } else {
            m_options.onTap(m_current);
        }
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (m_current >= 0 && m_options.onDelete) {
            m_options.onDelete(m_current);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

bool KorvRowList::focusNextPrevChild(bool next)
{
    // Tab moves through the current row's buttons before it leaves the list, Shift+Tab back to the row (to its
    // first button when the row takes no tap).
    if (hasFocus() && m_current >= 0
        && (next ? m_button + 1 < buttonCount(m_current) : m_button > entryButton(m_current))) {
        setCurrentButton(m_button + (next ? 1 : -1));
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void KorvRowList::focusInEvent(QFocusEvent* event)
{
    if (m_current < 0 && m_count > 0) {
        m_current = 0;
    }
    // Tab enters at the row, Shift+Tab at its last button. Focus handed back (a closed dialog, the window's
    // return) keeps the ring as it was: after a click it stays hidden.
    switch (event->reason()) {
    case Qt::TabFocusReason:
        m_button = entryButton(m_current);
        break;
    case Qt::BacktabFocusReason:
        m_button = buttonCount(m_current) - 1;
        break;
    default:
        break;
    }
    updateRow(m_current);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        revealCurrent();
    }
    QWidget::focusInEvent(event);
}

void KorvRowList::focusOutEvent(QFocusEvent* event)
{
    updateRow(m_current);
    QWidget::focusOutEvent(event);
}

void KorvRowList::hideEvent(QHideEvent* event)
{
    cancelPress();
    QWidget::hideEvent(event);
}
