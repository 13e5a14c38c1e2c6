#include "screens/shell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "screens/desktop_sidebar.h"
#include "screens/floating_tab_bar.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/keyed_switch.h"
#include "widgets/page_stack.h"
#include "widgets/window_chrome.h"

namespace {

constexpr double tabBarHeight = 62;
constexpr double tabBarGap = 10;
constexpr int titleBarHeight = 40;
constexpr int tabBarSides = 12;
// The backdrop is taken at a quarter of the bar's size: the blur hides the detail it loses.
constexpr qreal backdropScale = 0.25;

bool storedCollapsed(const Storage& storage)
{
    return readPreference("sidebar_collapsed", false, [&storage] { return storage.sidebarCollapsed(); });
}

// Started and not awaited: the flag in memory already holds for this run.
QCoro::Task<> saveCollapsed(Storage& storage, bool collapsed)
{
    try {
        QCoro::Task<> write = storage.setSidebarCollapsed(collapsed);
        co_await std::move(write);
    } catch (const StorageError& error) {
        qWarning().noquote() << QStringLiteral("sidebar state not saved: ") + error.message();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("sidebar state not saved: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

double tabBarBottom(double bottomInset)
{
    return bottomInset > 0 ? bottomInset + 6 : 14;
}

double mobileTabBarClearance(double bottomInset)
{
    return tabBarHeight + tabBarBottom(bottomInset) + tabBarGap;
}

// Everything below the title bar, on the page background.
class KorvShell::Body : public QWidget
{
public:
    explicit Body(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("shellBody"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), KorvColors::bg());
    }
};

KorvShell::KorvShell(AppState& state, HostServices host, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(std::move(host))
    , m_collapsed(storedCollapsed(state.storage()))
    , m_titleBar(new KorvTitleBar(m_host.windowManager, QStringLiteral("Korvandish"), statusText(state.vpnState()),
                                  state.vpnState() == VpnState::connected, this))
    , m_body(new Body(this))
    , m_pages(new KeyedSwitch(m_body))
    , m_sidebar(new DesktopSidebar(
          state, m_page, shellPages(), [this](PageKey page) { go(page); }, m_collapsed, [this] { toggleSidebar(); },
          m_body))
    , m_tabBar(new FloatingTabBar(
          m_page, shellPages(), [this](PageKey page) { go(page); }, m_body))
    , m_stack(new PageStack(m_body))
{
    setObjectName(QStringLiteral("korvShell"));
    m_pages->setObjectName(QStringLiteral("shellPages"));
    m_pages->switchTo(static_cast<int>(m_page), makeShellPage(m_page, m_state, m_host, *m_stack, pageGo()));
    connect(&m_state, &AppState::changed, this, &KorvShell::queueRefresh);
    connect(m_sidebar, &DesktopSidebar::widthChanged, this, &KorvShell::place);
    connect(m_pages->clock(), &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State clock) {
        if (clock == QAbstractAnimation::Stopped) {
            queueBackdrop();
        }
    });
    m_stack->raise();
    place();
}

KorvShell::~KorvShell()
{
    watchScrolling(false);
    // Closing the window hides the children, whose clocks then stop and report: nobody is left to hear them.
    m_sidebar->disconnect(this);
    m_pages->clock()->disconnect(this);
}

QString KorvShell::statusText(VpnState state)
{
    switch (state) {
    case VpnState::disconnected:
        return QStringLiteral("Idle");
    case VpnState::connecting:
        return QStringLiteral("Connecting…");
    case VpnState::connected:
        return QStringLiteral("Connected");
    case VpnState::disconnecting:
        return QStringLiteral("Disconnecting…");
    case VpnState::error:
        return QStringLiteral("Error");
    }
    return QStringLiteral("Idle");
}

QWidget* KorvShell::page() const
{
    return m_pages->current();
}

bool KorvShell::isWide() const
{
    return window()->width() >= wideFrom;
}

void KorvShell::go(PageKey page)
{
    if (page == m_page) {
        return;
    }
    m_page = page;
    m_sidebar->setCurrent(page);
    m_tabBar->setCurrent(page);
    m_pages->switchTo(static_cast<int>(page), makeShellPage(page, m_state, m_host, *m_stack, pageGo()));
    if (!m_pages->isSwitching()) {
        queueBackdrop();
    }
}

std::function<void(PageKey)> KorvShell::pageGo()
{
    // A page asks from inside its own handlers, and the switch deletes the page it replaces at once: the switch
    // waits for the next turn of the loop.
    return [shell = QPointer<KorvShell>(this)](PageKey page) {
        if (shell) {
            QMetaObject::invokeMethod(
                shell.data(), [shell, page] { shell->go(page); }, Qt::QueuedConnection);
        }
    };
}

void KorvShell::toggleSidebar()
{
    m_collapsed = !m_collapsed;
    m_sidebar->setCollapsed(m_collapsed);
    place();
    // Not awaited: the write's failure is printed, and the flag holds for this run.
    saveCollapsed(m_state.storage(), m_collapsed);
}

void KorvShell::queueRefresh()
{
    // One refresh per turn of the loop, however many changes it brought.
    m_refreshTurn.request();
}

void KorvShell::refresh()
{
    const VpnState state = m_state.vpnState();
    m_titleBar->setStatus(statusText(state), state == VpnState::connected);
    m_sidebar->refresh();
    queueBackdrop();
}

void KorvShell::resizeEvent(QResizeEvent*)
{
    place();
}

void KorvShell::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        queueBackdrop();
    }
    QWidget::changeEvent(event);
}

void KorvShell::place()
{
    const int w = std::max(0, width());
    const int h = std::max(0, height());
    m_titleBar->setGeometry(0, 0, w, std::min(h, titleBarHeight));
    m_body->setGeometry(0, titleBarHeight, w, std::max(0, h - titleBarHeight));
    const int bodyWidth = m_body->width();
    const int bodyHeight = m_body->height();
    const bool wide = isWide();
    m_sidebar->setVisible(wide);
    m_tabBar->setVisible(!wide);
    watchScrolling(!wide);
    if (wide) {
        // While the sidebar eases, the page keeps the narrower sidebar's place and the sidebar moves over it:
        // the page is resized once, not on every frame.
        const int left = std::min(bodyWidth,
                                  m_sidebar->isResizing() ? static_cast<int>(DesktopSidebar::collapsedWidth)
                                                          : m_sidebar->targetWidth());
        m_sidebar->setGeometry(0, 0, std::min(bodyWidth, m_sidebar->currentWidth()), bodyHeight);
        m_pages->setGeometry(left, 0, bodyWidth - left, bodyHeight);
        m_sidebar->raise();
    } else {
        m_pages->setGeometry(0, 0, bodyWidth, bodyHeight);
        const int barWidth = std::max(0, bodyWidth - 2 * tabBarSides);
        const int barTop = bodyHeight - static_cast<int>(tabBarBottom()) - FloatingTabBar::barHeight;
        m_tabBar->setGeometry(tabBarSides, barTop, barWidth, FloatingTabBar::barHeight);
        m_tabBar->raise();
        queueBackdrop();
    }
    m_stack->raise();
}

void KorvShell::queueBackdrop()
{
    if (!isWide()) {
        m_backdropTurn.request();
    }
}

void KorvShell::takeBackdrop()
{
    if (isWide() || !m_tabBar->isVisible() || m_pages->isSwitching() || m_tabBar->width() <= 0) {
        return;
    }
    const QRect behind = QRect(m_pages->mapFrom(m_body, m_tabBar->pos()), m_tabBar->size());
    const QImage full = m_pages->grab(behind).toImage();
    const QSize small(std::max(1, qRound(behind.width() * backdropScale)),
                      std::max(1, qRound(behind.height() * backdropScale)));
    m_tabBar->setBackdrop(full.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void KorvShell::watchScrolling(bool on)
{
    if (on == m_watchingScrolls) {
        return;
    }
    m_watchingScrolls = on;
    if (on) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool KorvShell::eventFilter(QObject* watched, QEvent* event)
{
    // What moves the page under the tab bar: wheel, keys and drags inside the page area.
    const QEvent::Type type = event->type();
    const bool moves = type == QEvent::Wheel || type == QEvent::KeyPress
        || (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton);
    if (moves && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (m_pages->isAncestorOf(widget)) {
            queueBackdrop();
        }
    }
    return QWidget::eventFilter(watched, event);
}
