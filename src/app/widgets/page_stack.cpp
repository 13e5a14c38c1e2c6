#include "widgets/page_stack.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

namespace {

bool takesTab(const QWidget* widget)
{
    return widget->isVisibleTo(widget->window()) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

} // namespace

PageStack::PageStack(QWidget* area)
    : QWidget(area)
{
    setObjectName(QStringLiteral("korvPageStack"));
    setGeometry(area->rect());
    area->installEventFilter(this);
    hide();
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] { pop(); });
}

PageStack::~PageStack()
{
    // The shell is going: nobody is left to hear of the pages it takes along.
    qApp->removeEventFilter(this);
}

void PageStack::push(std::unique_ptr<QWidget> page, std::function<void()> onClosed)
{
    QWidget* shown = page.release();
    shown->setParent(this);
    shown->setGeometry(rect());
    shown->setAutoFillBackground(true);
    m_pages.push_back({shown, std::move(onClosed), window()->focusWidget()});
    if (m_pages.size() == 1) {
        qApp->installEventFilter(this);
    }
    show();
    raise();
    shown->show();
    shown->raise();
    focusTop();
    emit depthChanged(depth());
}

bool PageStack::pop()
{
    if (m_pages.empty()) {
        return false;
    }
    Entry entry = std::move(m_pages.back());
    m_pages.pop_back();
    // Handed back before the page hides: hiding the focused control would first move the focus on as a Tab of
    // Qt's own, which the next stop takes for the user's.
    const bool backToOpener = entry.opener && entry.opener->isVisibleTo(window()) && entry.opener->isEnabled()
        && (m_pages.empty() || (top() && top()->isAncestorOf(entry.opener)));
    if (backToOpener) {
        entry.opener->setFocus(Qt::OtherFocusReason);
    }
    if (entry.page) {
        // Its own back button may be the caller: deleted on the loop.
        entry.page->hide();
        entry.page->deleteLater();
    }
    if (m_pages.empty()) {
        qApp->removeEventFilter(this);
        hide();
    } else if (!backToOpener) {
        focusTop();
    }
    emit depthChanged(depth());
    if (entry.onClosed) {
        entry.onClosed();
    }
    return true;
}

QWidget* PageStack::top() const
{
    return m_pages.empty() ? nullptr : m_pages.back().page.data();
}

bool PageStack::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (const Entry& entry : m_pages) {
            if (entry.page) {
                entry.page->setGeometry(rect());
            }
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget)) && isVisible()) {
            pop();
            return true;
        }
    }
    return false;
}

void PageStack::keyPressEvent(QKeyEvent* event)
{
    // What the page did not take: a field that empties itself on Escape keeps it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !m_pages.empty()) {
        pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PageStack::focusNextPrevChild(bool next)
{
    // Tab stays on the top page: the pages beneath are covered.
    QWidget* page = top();
    QWidget* from = focusWidget();
    if (!page || !from || !page->isAncestorOf(from)) {
        focusTop();
        return true;
    }
    QWidget* to = next ? from->nextInFocusChain() : from->previousInFocusChain();
    while (to && to != from && !(page->isAncestorOf(to) && takesTab(to))) {
        to = next ? to->nextInFocusChain() : to->previousInFocusChain();
    }
    if (to) {
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

void PageStack::focusTop()
{
    QWidget* page = top();
    if (!page) {
        return;
    }
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (takesTab(child)) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Alt+Left needs the focus inside the stack even on a page without controls.
    setFocus(Qt::OtherFocusReason);
}
