#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "screens/app_tunnels_screen.h"
#include "screens/settings_pages.h"
#include "screens/settings_screen.h"
#include "screens/split_tunnel_screen.h"
#include "widget_input.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"

// The settings page as the shell shows it, and the helpers the settings suites share.
namespace {

using korvtest::AppStateFixture;

// The settings page as the shell shows it: in a window, with the page stack over it.
struct Page
{
    explicit Page(AppStateFixture::Options options = {})
        : fixture(options)
    {
        // Wide enough for every subtitle to show whole.
        window.resize(2400, 1200);
        stack = new PageStack(&window);
        screen = new SettingsScreen(fixture.state(), services, *stack, &window);
        screen->setGeometry(window.rect());
        stack->raise();
        window.show();
    }

    // The writes the page started end before their store goes.
    ~Page()
    {
        // So does the versions' read the page started.
        const bool read = QTest::qWaitFor([this] { return !screen || !screen->appVersion().isEmpty(); }, 3000);
        Q_UNUSED(read);
        fixture.run(fixture.storage().flush());
    }

    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    KorvListRow* row(const QString& title) const { return screen->findChild<KorvListRow*>(title); }
    KorvSwitch* toggle(const QString& title) const { return screen->findChild<KorvSwitch*>(title); }

    // The dialog, sheet or prompt open now.
    ModalOverlay* overlay() const
    {
        for (auto* open : window.findChildren<ModalOverlay*>()) {
            if (!open->isFinished()) {
                return open;
            }
        }
        return nullptr;
    }
    QAbstractButton* dialogButton(const QString& text) const
    {
        if (ModalOverlay* open = overlay()) {
            for (auto* button : open->findChildren<QAbstractButton*>()) {
                if (button->text() == text) {
                    return button;
                }
            }
        }
        return nullptr;
    }
    // Takes the toasts away, so the next one is the next change's.
    void clearToasts() { qDeleteAll(window.findChildren<QWidget*>(QStringLiteral("korvToast"))); }
    // The toast showing now, or "".
    QString toast() const
    {
        QWidget* shown = window.findChild<QWidget*>(QStringLiteral("korvToast"));
        QLabel* label = shown ? shown->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
    // Types `text` into the open prompt and saves it.
    void answerPrompt(const QString& text)
    {
        QTRY_VERIFY(overlay());
        auto* field = overlay()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!overlay());
    }

    AppStateFixture fixture;
    korvtest::RecordingHost host;
    HostServices services = host.services();
    QWidget window;
    PageStack* stack = nullptr;
    QPointer<SettingsScreen> screen;
};

bool stored(Page& page, const QString& key)
{
    const SettingsValues values = readSettingsValues(page.fixture.state(), nullptr);
    const QHash<QString, bool> byKey{
        {"home_detailed", values.detailedHome},   {"kill_switch", values.killSwitch},
        {"auto_connect", values.autoConnect},     {"guard_dns", values.guardDns},
        {"guard_ipv6", values.guardIpv6},         {"guard_webrtc", values.guardWebRtc},
        {"guard_timezone", values.guardTimezone}, {"guard_lan", values.guardLan},
        {"guard_quic", values.guardQuic},         {"bypass_lan", values.bypassLan},
        {"block_ads", values.blockAds},           {"system_proxy", values.systemProxy},
        {"close_to_tray", values.closeToTray},    {"start_minimised", values.startMinimised}};
    return byKey.value(key);
}

using korvtest::tap;

// The pushed page's scan of running applications ends before its test does.
void waitForScans(QWidget* page)
{
    if (auto* split = qobject_cast<SplitTunnelScreen*>(page)) {
        QTRY_VERIFY_WITH_TIMEOUT(!split->isLoading(), 20000);
    } else if (auto* tunnels = qobject_cast<AppTunnelsScreen*>(page)) {
        QTRY_VERIFY_WITH_TIMEOUT(!tunnels->isLoading(), 20000);
    }
}

} // namespace
