#include "widgets/update_banner.h"

#include <cmath>
#include <exception>

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "base/colour_mix.h"
#include "engine/url_launcher.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/elided_label.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/notice_box.h"
#include "widgets/notice_chip.h"
#include "widgets/toast.h"
#include "widgets/view_action.h"

namespace {

constexpr int sweepMs = 1400;

NoticeChip::Look chipLook()
{
    return {.colour = KorvColors::accent(), .fill = 0.14, .outline = 0.4};
}

} // namespace

// A 3 px bar with round ends: the share downloaded, or a moving stretch while the size is not known yet.
class UpdateProgressBar : public QWidget
{
public:
    explicit UpdateProgressBar(QWidget* parent)
        : QWidget(parent)
        , m_clock(new FrameClock(this, [this] { return m_value <= 0; }))
    {
        setObjectName(QStringLiteral("updateProgressBar"));
        setFixedHeight(3);
        connect(m_clock, &FrameClock::ticked, this, qOverload<>(&QWidget::update));
    }

    // Outside 0..1 is clamped; NaN reads as 0.
    void setValue(double value)
    {
        value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
        if (value != m_value) {
            m_value = value;
            m_clock->reconsider();
            update();
        }
    }
    double value() const { return m_value; }
    FrameClock* clock() const { return m_clock; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track(rect());
        const qreal radius = track.height() / 2;
        painter.setBrush(KorvColors::tint(0.08));
        painter.drawRoundedRect(track, radius, radius);
        painter.setBrush(KorvColors::accent());
        if (m_value > 0) {
            painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * m_value, track.height())), radius,
                                    radius);
            return;
        }
        // A stretch of a third sweeps across; with reduced motion it stands at the start.
        const qreal stretch = track.width() / 3;
        const qreal phase = m_clock->motionReduced() ? 0.0 : (m_clock->elapsed() % sweepMs) / double(sweepMs);
        const qreal left = -stretch + phase * (track.width() + stretch);
        painter.setClipRect(track);
        painter.drawRoundedRect(QRectF(left, 0, stretch, track.height()), radius, radius);
    }

private:
    FrameClock* m_clock;
    double m_value = -1;
};

UpdateBanner::UpdateBanner(AppState& state, HostServices host, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(std::move(host))
    , m_compact(compact)
    , m_box(new NoticeBox(KorvIcons::systemUpdateAlt, this))
{
    setObjectName(QStringLiteral("updateBanner"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);

    m_progress = new UpdateProgressBar(m_box);
    auto* progressRow = new QVBoxLayout;
    progressRow->setContentsMargins(0, 8, 0, 0);
    progressRow->addWidget(m_progress);
    m_box->extra()->addLayout(progressRow);

    m_install = new NoticeChip(
        QStringLiteral("Download & run"), KorvIcons::download, chipLook(), [this] { startInstall(); }, m_box);
    m_openPage = new NoticeChip(
        QStringLiteral("Open download page"), KorvIcons::openInNew, chipLook(), [this] { openDownloadPage(); }, m_box);
    m_box->actions()->insertWidget(0, m_install);
    m_box->actions()->insertWidget(1, m_openPage);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&state, &AppState::changed, this, &UpdateBanner::queueRebuild);
    rebuild();
}

bool UpdateBanner::isDue(const AppState& state)
{
    return state.updateInfo().available() && (!state.updateDismissed() || state.updateProgress().has_value());
}

void UpdateBanner::setCompact(bool compact)
{
    if (compact != m_compact) {
        m_compact = compact;
        rebuild();
    }
}

QString UpdateBanner::titleText() const
{
    return m_box->title()->text();
}

QString UpdateBanner::bodyText() const
{
    return m_box->body()->text();
}

std::optional<double> UpdateBanner::shownProgress() const
{
    if (m_progress->isHidden()) {
        return std::nullopt;
    }
    return m_progress->value();
}

FrameClock* UpdateBanner::progressClock() const
{
    return m_progress->clock();
}

int UpdateBanner::heightForWidth(int width) const
{
    return isHidden() ? 0 : m_box->heightForWidth(width);
}

bool UpdateBanner::event(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        queueRebuild();
    }
    return QWidget::event(event);
}

void UpdateBanner::queueRebuild()
{
    m_rebuildTurn.request();
}

void UpdateBanner::rebuild()
{
    const bool due = isDue(m_state);
    if (!due) {
        setVisible(false);
        updateGeometry();
        return;
    }
    const UpdateInfo& info = m_state.updateInfo();
    const std::optional<double> progress = m_state.updateProgress();
    const bool downloading = progress.has_value();
    const QColor accent = KorvColors::accent();

    m_box->setCompact(m_compact);
    m_box->setLook({.fill = withAlpha(accent, 0.1), .outline = withAlpha(accent, 0.38), .glyph = accent});
    m_box->title()->setColour(accent);
    m_box->title()->setText(downloading ? QStringLiteral("Downloading version %1…").arg(info.latest())
                                        : QStringLiteral("Version %1 is available").arg(info.latest()));
    m_box->body()->setMaxLines(m_compact ? 4 : 6);
    if (const std::optional<QString>& error = m_state.updateError()) {
        m_box->body()->setColour(KorvColors::danger());
        m_box->body()->setText(*error);
    } else {
        m_box->body()->setColour(KorvColors::text2());
        const QString notes = info.notes().trimmed();
        m_box->body()->setText(notes.isEmpty() ? QStringLiteral("You are running %1.").arg(info.current()) : notes);
    }

    m_progress->setVisible(downloading);
    if (downloading) {
        m_progress->setValue(*progress);
    }
    const bool installable = info.installable();
    const bool hasPage = !installable && !info.url().isEmpty();
    m_install->setLook(chipLook());
    m_openPage->setLook(chipLook());
    m_install->setVisible(!downloading && installable);
    m_openPage->setVisible(!downloading && hasPage);
    m_box->setActionsShown(!downloading && (installable || hasPage));
    // A mandatory update cannot be put off, nor a download under way.
    if (!info.mandatory() && !downloading) {
        m_box->setDismiss(QStringLiteral("Not now"), [this] { m_state.dismissUpdateNotice(); });
    } else {
        m_box->setDismiss(QString(), {});
    }
    setVisible(true);
    updateGeometry();
}

void UpdateBanner::startInstall()
{
    // A tap while an install runs does nothing.
    if (m_installing) {
        return;
    }
    m_installing = true;
    runViewAction(this, install(this, &m_state, m_host));
}

QCoro::Task<> UpdateBanner::install(QPointer<UpdateBanner> banner, QPointer<AppState> state, HostServices host)
{
    bool started = false;
    std::optional<QString> failure;
    try {
        QCoro::Task<bool> installing = state->installUpdate();
        started = co_await std::move(installing);
    } catch (const std::exception& error) {
        failure = actionFailureText(QString::fromUtf8(error.what()));
    }
    if (started) {
        if (state) {
            try {
                QCoro::Task<> stopping = state->shutdown();
                co_await std::move(stopping);
            } catch (const std::exception& error) {
                qWarning().noquote() << "update: shutdown failed:"
                                     << actionFailureText(QString::fromUtf8(error.what()));
            }
        }
        if (host.endProcess) {
            host.endProcess(0);
        }
        co_return;
    }
    if (!banner) {
        co_return;
    }
    banner->m_installing = false;
    if (!failure && state) {
        failure = state->updateError();
    }
    showPlainToast(banner, failure.value_or(QStringLiteral("The update could not be started.")), true);
}

void UpdateBanner::openDownloadPage()
{
    const QString url = m_state.updateInfo().url();
    if (!m_host.urlLauncher || !m_host.urlLauncher->openUrl(url)) {
        showKorvToast(this, QStringLiteral("Could not open the download page."), true);
    }
}
