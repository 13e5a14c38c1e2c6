/*
 * Runs the title bar against the Qt window manager plug-in on a real top-level window, so a click
 * has to travel through the plug-in to the window and the new state back to the bar. The window
 * offers its events to the plug-in before handling them itself. What a click does to the window is
 * mostly checked at once, while the bar's answer is polled. A counting listener shows when a close
 * is reported and not carried out.
 */
#include <memory>

#include <QTest>
#include <QVBoxLayout>

#include "suite_registry.h"
#include "test_main.h"
#include "widgets/window_chrome.h"
#include "window_manager_plugin.h"

namespace {

// A top-level window handing its events to the Qt window manager plug-in first, as the runner's window does.
class PluginWindow final : public QWidget
{
public:
    PluginWindow()
        : m_manager(std::make_unique<QtWindowManager>(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Left to the QWidget destructor, the children would be deleted only after this class's
    // members, and the bar would then outlive the manager it refers to.
    ~PluginWindow() override
    {
        // The views go before the plug-in they listen to.
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        m_manager.reset();
    }

    QtWindowManager& manager() { return *m_manager; }

protected:
    bool event(QEvent* event) override
    {
        // An event the plug-in handles stops here and never reaches QWidget. The null check covers
        // events that arrive once the destructor has reset the manager.
        return (m_manager && m_manager->handleTopLevelEvent(this, event)) || QWidget::event(event);
    }

private:
    std::unique_ptr<QtWindowManager> m_manager;
};

class CloseRequests : public WindowListener
{
public:
    int count = 0;
    void onWindowClose() override { ++count; }
};

void click(WindowButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(23, 20));
}

} // namespace

// The title bar against the real plug-in on an offscreen top-level window.
class TestWindowChromePlugin : public QObject
{
    Q_OBJECT

private:
    // Declared before m_window so that it is destroyed after it: the window's manager holds this
    // listener until the window goes.
    CloseRequests m_closeRequests;
    std::unique_ptr<PluginWindow> m_window;
    // Owned by m_window through its layout; it dangles after cleanup() until init() sets it again.
    KorvTitleBar* m_bar = nullptr;

    // Glyph and tooltip must agree, so a half-updated button counts as neither offer.
    bool offersRestore() const
    {
        return m_bar->maximiseButton()->glyph() == WindowGlyph::restore
            && m_bar->maximiseButton()->toolTip() == QStringLiteral("Restore");
    }
    bool offersMaximise() const
    {
        return m_bar->maximiseButton()->glyph() == WindowGlyph::maximise
            && m_bar->maximiseButton()->toolTip() == QStringLiteral("Maximise");
    }

private slots:
    void init()
    {
        m_closeRequests.count = 0;
        m_window = std::make_unique<PluginWindow>();
        m_bar = new KorvTitleBar(m_window->manager(), QStringLiteral("Korvandish"), QStringLiteral("Idle"), false);
        m_window->layout()->addWidget(m_bar);
        m_window->layout()->addWidget(new QWidget);
        m_window->resize(1020, 700);
        m_window->manager().addListener(&m_closeRequests);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(offersMaximise());
    }
    void cleanup() { m_window.reset(); }

    void maximiseAndRestoreFollowTheWindow()
    {
        click(m_bar->maximiseButton());
        QVERIFY(m_window->windowState().testFlag(Qt::WindowMaximized));
        QTRY_VERIFY(offersRestore());

        click(m_bar->maximiseButton());
        QCOMPARE(m_window->windowState(), Qt::WindowNoState);
        QTRY_VERIFY(offersMaximise());

        // The system maximising the window (its own shortcut or menu) reaches the bar through the plug-in too.
        m_window->setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY(offersRestore());
        m_window->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(offersMaximise());
    }

    void aMaximisedWindowComesBackMaximisedFromMinimised()
    {
        click(m_bar->maximiseButton());
        QTRY_VERIFY(offersRestore());

        click(m_bar->minimiseButton());
        QVERIFY(m_window->isMinimized());
        // Minimising adds a flag and keeps the maximised one. Taking only the minimised flag away
        // therefore brings the window back maximised, where setting a plain state would lose that.
        QVERIFY(m_window->windowState().testFlag(Qt::WindowMaximized));
        // Restored the way the taskbar does it.
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        QVERIFY(m_window->isMaximized());
        QTRY_VERIFY(m_bar->isVisible() && offersRestore());

        click(m_bar->maximiseButton());
        QCOMPARE(m_window->windowState(), Qt::WindowNoState);
        QTRY_VERIFY(offersMaximise());
    }

    void closeIsTheWindowsCloseRequest()
    {
        // With prevention on, the click only notifies the listener and the window stays open. With
        // it off the window closes directly, and the count stays at 1 because no further request
        // is reported.
        m_window->manager().setPreventClose(true);
        click(m_bar->closeButton());
        QTRY_COMPARE(m_closeRequests.count, 1);
        QVERIFY(m_window->isVisible());

        m_window->manager().setPreventClose(false);
        click(m_bar->closeButton());
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_closeRequests.count, 1);
    }
};

const korvtest::SuiteRegistration testWindowChromePluginSuite{
    "test_window_chrome_plugin", korvtest::run<TestWindowChromePlugin, korvtest::AppKind::widgets>};

#include "test_window_chrome_plugin.moc"
