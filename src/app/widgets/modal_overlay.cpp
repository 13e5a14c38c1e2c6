#include "widgets/modal_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "theme.h"

namespace {

// Lives in the awaiting coroutine: QCoro resumes a signal's waiter through the sender, and the overlay is
// deleted right after it ends.
class OverlayCompletion : public QObject
{
    Q_OBJECT
signals:
    void done();
};

bool takesTab(const QWidget* widget)
{
    return widget->isVisibleTo(widget->window()) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

} // namespace

ModalOverlay::ModalOverlay(QWidget* window, QWidget* content, Options options)
    : QWidget(window)
    , m_options(options)
    , m_box(new QWidget(this))
    , m_content(content)
    , m_returnFocus(window->focusWidget())
{
    setObjectName(QStringLiteral("korvModalOverlay"));
    auto* column = new QVBoxLayout(m_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);

    window->installEventFilter(this);
    qApp->installEventFilter(this);
    setGeometry(window->rect());
    place();
    show();
    raise();
    focusInside();
}

ModalOverlay::~ModalOverlay()
{
    // Going with its window: there is nothing to give the focus back to.
    m_returnFocus.clear();
    dismiss();
}

QPointer<ModalOverlay> ModalOverlay::open(QWidget* context, QWidget* content, Options options)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        delete content;
        return nullptr;
    }
    auto* overlay = new ModalOverlay(window, content, options);
    // A page that goes away takes its dialog with it; a dying window deletes the overlay, which ends.
    if (context != window) {
        connect(context, &QObject::destroyed, overlay, &ModalOverlay::dismiss);
    }
    return overlay;
}

QCoro::Task<> ModalOverlay::closed(QPointer<ModalOverlay> overlay)
{
    if (!overlay || overlay->isFinished()) {
        co_return;
    }
    OverlayCompletion completion;
    connect(overlay, &ModalOverlay::finished, &completion, &OverlayCompletion::done);
    auto done = qCoro(&completion, &OverlayCompletion::done);
    co_await std::move(done);
}

ModalOverlay* ModalOverlay::of(const QWidget* widget)
{
    for (QWidget* at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget()) {
        if (auto* overlay = qobject_cast<ModalOverlay*>(at)) {
            return overlay;
        }
    }
    return nullptr;
}

void ModalOverlay::dismiss()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    qApp->removeEventFilter(this);
    // A keyboard user goes on from where the overlay was opened. Handed back before hiding: hiding the focused
    // field would first move the focus on as a Tab of Qt's own, which the next stop takes for the user's.
    if (m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled()) {
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    }
    hide();
    deleteLater();
    emit finished();
}

QRect ModalOverlay::boxRect() const
{
    return m_box->geometry();
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
        return false;
    }
    if (watched == m_box && event->type() == QEvent::LayoutRequest && !m_finished) {
        // The content asks for another height: an error line shown, a field grown.
        place();
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || m_finished) {
        return false;
    }
    if (widget == this || isAncestorOf(widget)) {
        if (event->type() == QEvent::FocusIn && m_box->isAncestorOf(widget)) {
            m_lastFocus = widget;
        }
        return false;
    }
    if (widget->window() != window()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        return true;
    case QEvent::FocusIn:
        focusInside();
        return false;
    default:
        return false;
    }
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Ending: the focus leaves the hidden box the usual way, not back into it.
    if (m_finished) {
        return QWidget::focusNextPrevChild(next);
    }
    // Tab stays inside the box.
    QWidget* from = focusWidget();
    if (!from || !m_box->isAncestorOf(from)) {
        focusInside();
        return true;
    }
    QWidget* to = next ? from->nextInFocusChain() : from->previousInFocusChain();
    while (to && to != from && !(m_box->isAncestorOf(to) && takesTab(to))) {
        to = next ? to->nextInFocusChain() : to->previousInFocusChain();
    }
    if (to) {
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

void ModalOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_options.dismissible) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event)
{
    if (m_options.dismissible && !m_box->geometry().contains(event->position().toPoint())) {
        dismiss();
    }
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
    const QRectF box = QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::max<qreal>(0, m_options.radius - 0.5);
    QPainterPath shape;
    if (m_options.placement == Placement::bottomSheet) {
        // Rounded at the top only: the sheet runs off the bottom edge.
        shape.addRoundedRect(box.adjusted(0, 0, 0, radius + 1), radius, radius);
    } else {
        shape.addRoundedRect(box, radius, radius);
    }
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(KorvColors::surface());
    painter.drawPath(shape);
}

void ModalOverlay::place()
{
    const int margin = std::max(0, m_options.margin);
    const int width = std::max(0, std::min(m_options.maxWidth, this->width() - 2 * margin));
    QLayout* layout = m_box->layout();
    const int wanted = layout->hasHeightForWidth() ? layout->heightForWidth(width) : m_box->sizeHint().height();
    const int room = std::max(0, this->height() - 2 * margin);
    const int height = std::max(0, std::min({wanted, m_options.maxHeight, room}));
    const int x = (this->width() - width) / 2;
    const int y =
        m_options.placement == Placement::bottomSheet ? this->height() - height : (this->height() - height) / 2;
    m_box->setGeometry(x, y, width, height);
    update();
}

void ModalOverlay::focusInside()
{
    if (m_lastFocus && m_box->isAncestorOf(m_lastFocus)) {
        m_lastFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The first stop Tab would reach: the content's first field, not whichever child was made first.
    for (QWidget* next = m_box->nextInFocusChain(); next && next != m_box; next = next->nextInFocusChain()) {
        if (m_box->isAncestorOf(next) && takesTab(next)) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

#include "modal_overlay.moc"
