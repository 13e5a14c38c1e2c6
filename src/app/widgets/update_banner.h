#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "widgets/host_services.h"
#include "widgets/once_per_turn.h"

class AppState;
class FrameClock;
class NoticeBox;
class NoticeChip;
class UpdateProgressBar;

// The update notice of both home screens: a newer version, its download's progress and the way to install it
// or open its page. It reads the application state at every rebuild and takes no space when nothing is due.
class UpdateBanner : public QWidget
{
    Q_OBJECT
public:
    UpdateBanner(AppState& state, HostServices host, bool compact, QWidget* parent = nullptr);

    void setCompact(bool compact);
    // A newer version is known and the notice is not dismissed, or a download runs.
    static bool isDue(const AppState& state);
    QString titleText() const;
    QString bodyText() const;
    // The bar's share, 0 to 1 (0 shows the moving bar); none when no download runs.
    std::optional<double> shownProgress() const;
    FrameClock* progressClock() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    static QCoro::Task<> install(QPointer<UpdateBanner> banner, QPointer<AppState> state, HostServices host);

    void queueRebuild();
    void rebuild();
    void startInstall();
    void openDownloadPage();

    AppState& m_state;
    HostServices m_host;
    bool m_compact;
    OncePerTurn m_rebuildTurn{this, [this] { rebuild(); }};
    bool m_installing = false;
    NoticeBox* m_box;
    UpdateProgressBar* m_progress;
    NoticeChip* m_install;
    NoticeChip* m_openPage;
};
