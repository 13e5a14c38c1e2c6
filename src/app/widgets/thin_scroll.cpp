#include "widgets/thin_scroll.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>

#include "theme.h"

namespace {

// Re-styles its bar when the brightness changes: style sheets keep the colours they were given. Qt passes a
// palette change on to no widget with a style sheet, so the change is heard where it still arrives: at the
// bar's parent (a scroll area's bar box).
class ScrollBarLook : public QObject
{
public:
    explicit ScrollBarLook(QScrollBar* bar)
        : QObject(bar)
        , m_bar(bar)
    {
        bar->installEventFilter(this);
        watchParent();
        apply(bar);
    }

    static void apply(QScrollBar* bar)
    {
        const QString sheet =
            QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
                           "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }"
                           "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 36px;"
                           " margin: 0 1px; }"
                           "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 36px;"
                           " margin: 1px 0; }"
                           "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                           "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                .arg(KorvColors::tint(0.16).name(QColor::HexArgb), KorvColors::tint(0.3).name(QColor::HexArgb));
        if (bar->styleSheet() != sheet) {
            bar->setStyleSheet(sheet);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::ParentChange) {
            watchParent();
            apply(m_bar);
        } else if (event->type() == QEvent::PaletteChange) {
            apply(m_bar);
        }
        return false;
    }

private:
    void watchParent()
    {
        if (m_parent) {
            m_parent->removeEventFilter(this);
        }
        m_parent = m_bar->parentWidget();
        if (m_parent) {
            m_parent->installEventFilter(this);
        }
    }

    QScrollBar* m_bar;
    QPointer<QWidget> m_parent;
};

} // namespace

void themeScrollBar(QScrollBar* bar)
{
    if (!bar->findChild<ScrollBarLook*>(QString(), Qt::FindDirectChildrenOnly)) {
        new ScrollBarLook(bar);
    }
}

void themeScrollBars(QAbstractScrollArea* area)
{
    themeScrollBar(area->verticalScrollBar());
    themeScrollBar(area->horizontalScrollBar());
}

FittedScroll::FittedScroll(QWidget* body, int width, QWidget* parent)
    : QScrollArea(parent)
    , m_body(body)
    , m_width(width)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBar(verticalScrollBar());
    viewport()->setAutoFillBackground(false);
    // The first control of the body takes the focus and Tab, never the view around it; a focused control is
    // scrolled into view.
    setFocusPolicy(Qt::NoFocus);
    setWidget(body);
    body->setAutoFillBackground(false);
}

int FittedScroll::heightForWidth(int width) const
{
    return m_body->hasHeightForWidth() ? m_body->heightForWidth(width) : m_body->sizeHint().height();
}

bool FittedScroll::event(QEvent* event)
{
    const bool handled = QScrollArea::event(event);
    // The body's height changed: the box around the view follows.
    if (event->type() == QEvent::LayoutRequest) {
        fitBar();
        updateGeometry();
    }
    return handled;
}

void FittedScroll::resizeEvent(QResizeEvent* event)
{
    fitBar();
    QScrollArea::resizeEvent(event);
}

void FittedScroll::fitBar()
{
    // A bar shown while the view was shorter narrows the body, whose text then wraps taller than the view: the
    // bar would stay. It shows only while the body at the full width is taller.
    const bool fits = heightForWidth(width()) <= height();
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}
