#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "widgets/host_services.h"
#include "widgets/once_per_turn.h"

class AppState;
class NoticeBox;
class NoticeChip;

// Why the last connect failed, with the ways on: restart as administrator, retry, read the core log, copy a
// report, or dismiss. It reads the application state at every rebuild and takes no space without an error.
class ErrorPanel : public QWidget
{
    Q_OBJECT
public:
    ErrorPanel(AppState& state, HostServices host, bool compact, QWidget* parent = nullptr);

    void setCompact(bool compact);
    static bool isDue(const AppState& state);
    QString errorText() const;
    // The report "Copy" puts on the clipboard now, secrets redacted.
    static QString report(const AppState& state);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    void queueRebuild();
    void rebuild();

    AppState& m_state;
    HostServices m_host;
    bool m_compact;
    OncePerTurn m_rebuildTurn{this, [this] { rebuild(); }};
    // The error as the state has it, and as shown: core output in it may carry secrets.
    QString m_error;
    QString m_shownError;
    NoticeBox* m_box;
    NoticeChip* m_restart;
    NoticeChip* m_retry;
    NoticeChip* m_log;
    NoticeChip* m_copy;
};

// The core's log as it is now, secrets redacted, in a dialog over `context`'s window; completes when the
// dialog closes, or at once when there is no window.
QCoro::Task<> showCoreLog(QWidget* context, AppState& state);
// The same dialog over lines as given.
QCoro::Task<> showCoreLogLines(QWidget* context, QStringList lines);
