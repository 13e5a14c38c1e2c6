#include "widgets/elevated_restart.h"

#include <exception>

#include <QDebug>
#include <QPointer>
#include <QWidget>

#include "services/single_instance.h"
#include "state/app_state.h"
#include "widgets/toast.h"

namespace {

bool s_running = false;

QCoro::Task<> restart(QPointer<QWidget> page, AppState& state, std::function<void(int)> endProcess,
                      DeclinedRestartNotice declined)
{
    try {
        QCoro::Task<> down = state.shutdown();
        co_await std::move(down);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("restart: shutdown failed: ") + QString::fromUtf8(error.what());
    }
    bool elevated = false;
    try {
        QCoro::Task<bool> relaunch = SingleInstance::relaunchElevated();
        elevated = co_await std::move(relaunch);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("restart: elevation failed: ") + QString::fromUtf8(error.what());
    }
    s_running = false;
    if (elevated) {
        if (endProcess) {
            endProcess(0);
        }
        co_return;
    }
    if (page && page->isVisible()) {
        if (declined.error) {
            showKorvToast(page, declined.text, true);
        } else {
            showPlainToast(page, declined.text);
        }
    }
}

} // namespace

void restartElevated(QWidget* page, AppState& state, std::function<void(int)> endProcess,
                     DeclinedRestartNotice declined)
{
    if (s_running) {
        return;
    }
    s_running = true;
    // Detached: it ends on its own and reports only to a page that still lives; the state outlives every page.
    restart(page, state, std::move(endProcess), std::move(declined));
}

bool elevatedRestartRunning()
{
    return s_running;
}
