#include "screens/simple_home.h"

#include <tuple>

#include <QEvent>
#include <QPainter>

#include "screens/home_banner.h"
#include "screens/home_connect_button.h"
#include "screens/home_texts.h"
#include "screens/quota_texts.h"
#include "screens/simple_server_card.h"
#include "screens/state_headline.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/elevated_restart.h"
#include "widgets/host_services.h"
#include "widgets/icons.h"
#include "widgets/kept_picture.h"
#include "widgets/tunnel_orb.h"
#include "widgets/update_banner.h"
#include "widgets/view_action.h"

namespace {

constexpr int headerHeight = 40;
constexpr int tilesFrom = 560;
constexpr int quotaFrom = 660;
constexpr int quotaHeight = 84;

QList<qreal> history(const QList<double>& values)
{
    return QList<qreal>(values.cbegin(), values.cend());
}

} // namespace

// The mark, the brand over the account's name, and the days left.
class SimpleHome::Header : public QWidget
{
public:
    explicit Header(QWidget* parent)
        : QWidget(parent)
        , m_mark(new KorvMark(28, this))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_mark->move(0, (headerHeight - 28) / 2);
    }
    void set(const QString& brand, const std::optional<Profile>& profile)
    {
        m_brand.setText(brand);
        m_name.setText(profile ? (profile->name().isEmpty() ? profile->username() : profile->name()) : QString());
        m_hasName = profile.has_value();
        m_days = profile && profile->daysLeft() ? QString::number(*profile->daysLeft()) + QStringLiteral("d left")
                                                : QString();
        update();
    }
    QString text() const
    {
        QStringList parts{m_brand.source()};
        if (m_hasName) {
            parts << m_name.source();
        }
        if (!m_days.isEmpty()) {
            parts << m_days;
        }
        return parts.join(QLatin1Char(' '));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Kept: the orb's frames repaint the header from beneath on every frame.
        QPainter painter(this);
        m_picture.paint(painter, *this, {m_brand.source(), m_name.source(), m_hasName, m_days},
                        [this](QPainter& into) { paintTexts(into); });
    }

private:
    void paintTexts(QPainter& painter) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        qreal right = width();
        if (!m_days.isEmpty()) {
            const QFont font = KorvText::mono(11, {.weight = 600}).font;
            const qreal textWidth = std::min<qreal>(QFontMetricsF(font).horizontalAdvance(m_days), width() / 3.0);
            const QRectF pill(right - textWidth - 20, (height() - 24) / 2.0, textWidth + 20, 24);
            painter.setPen(QPen(KorvColors::border(), 1));
            painter.setBrush(KorvColors::surface());
            painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
            painter.setFont(font);
            painter.setPen(KorvColors::text2());
            painter.drawText(pill, Qt::AlignCenter,
                             QFontMetricsF(font).elidedText(m_days, Qt::ElideRight, textWidth + 1));
            right = pill.left() - 10;
        }
        const qreal left = 28 + 10;
        const qreal space = std::max<qreal>(0, right - left);
        const QFont brand = KorvText::display(15, 600).font;
        painter.setFont(brand);
        painter.setPen(KorvColors::text());
        if (!m_hasName) {
            painter.drawText(QRectF(left, 0, space, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             m_brand.fitted(brand, space));
            return;
        }
        painter.drawText(QRectF(left, 1, space, 20), Qt::AlignLeft | Qt::AlignVCenter, m_brand.fitted(brand, space));
        const QFont name = KorvText::ui(11.5).font;
        painter.setFont(name);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(left, 21, space, 17), Qt::AlignLeft | Qt::AlignVCenter, m_name.fitted(name, space));
    }

    KorvMark* m_mark;
    ElidedLine m_brand;
    ElidedLine m_name;
    bool m_hasName = false;
    QString m_days;
    KeptPicture<std::tuple<QString, QString, bool, QString>> m_picture;
};

// The time connected over the caption "SESSION".
class SimpleHome::Session : public QWidget
{
public:
    explicit Session(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QString& time, bool wide)
    {
        if (time == m_time && wide == m_wide) {
            return;
        }
        m_time = time;
        m_wide = wide;
        update();
    }
    QString text() const { return m_time; }
    int preferredHeight() const { return (m_wide ? 30 : 34) + 1 + 13; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Kept between the seconds: the orb's frames repaint it from beneath on every frame.
        QPainter painter(this);
        m_picture.paint(painter, *this, {m_time, m_wide}, [this](QPainter& into) { paintTime(into); });
    }

private:
    void paintTime(QPainter& painter) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const int timeHeight = m_wide ? 30 : 34;
        painter.setFont(KorvText::mono(m_wide ? 23 : 26, {.weight = 500}).font);
        painter.setPen(KorvColors::text());
        painter.drawText(QRectF(0, 0, width(), timeHeight), Qt::AlignCenter, m_time);
        painter.setFont(KorvText::label({.size = 9.5}).font);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(0, timeHeight + 1, width(), 13), Qt::AlignCenter, QStringLiteral("SESSION"));
    }

    QString m_time;
    bool m_wide = true;
    KeptPicture<std::tuple<QString, bool>> m_picture;
};

// The account's data allowance.
class SimpleHome::QuotaCard : public QWidget
{
public:
    explicit QuotaCard(QWidget* parent)
        : QWidget(parent)
        , m_bar(new QuotaBar(0, 4, this))
    {
        setObjectName(QStringLiteral("quotaCard"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const Profile& profile)
    {
        m_usage = quotaUsageText(profile);
        m_left.setText(quotaLeftText(profile));
        m_expires.setText(profile.expires().isEmpty() ? QString() : QStringLiteral("Expires ") + profile.expires());
        m_bar->setPercent(quotaPercent(profile));
        update();
    }
    QString text() const
    {
        return QStringList{m_usage, m_left.source(), m_expires.source()}.join(QLatin1Char(' ')).trimmed();
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_bar->setGeometry(16, 40, std::max(0, width() - 32), 4); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        KorvCard::paintBox(painter, rect(), 16);
        const qreal inner = std::max(0, width() - 32);
        painter.setFont(KorvText::label({.size = 9.5}).font);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(16, 14, inner, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("DATA ALLOWANCE"));
        const QFont figures = KorvText::mono(11.5, {.weight = 600}).font;
        painter.setFont(figures);
        painter.setPen(KorvColors::text());
        painter.drawText(QRectF(16, 14, inner, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QFontMetricsF(figures).elidedText(m_usage, Qt::ElideRight, inner / 2));
        const QFont small = KorvText::ui(11).font;
        painter.setFont(small);
        painter.setPen(KorvColors::text2());
        const qreal expiresWidth = m_expires.source().isEmpty()
            ? 0
            : std::min<qreal>(QFontMetricsF(small).horizontalAdvance(m_expires.source()), inner / 2);
        const QRectF row(16, 54, inner, 16);
        painter.drawText(row.adjusted(0, 0, -expiresWidth - (expiresWidth > 0 ? 10 : 0), 0),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         m_left.fitted(small, std::max<qreal>(0, inner - expiresWidth - 10)));
        if (expiresWidth > 0) {
            painter.setPen(KorvColors::muted());
            painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, m_expires.fitted(small, expiresWidth + 1));
        }
    }

private:
    QuotaBar* m_bar;
    QString m_usage;
    ElidedLine m_left;
    ElidedLine m_expires;
};

SimpleHome::SimpleHome(AppState& state, HostServices& host, std::function<void()> openLocations, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(host)
    , m_openLocations(std::move(openLocations))
    , m_header(new Header(this))
    , m_update(new UpdateBanner(state, host, true, this))
    , m_banner(new HomeBanner(this))
    , m_headline(new StateHeadline(homeHeadline(state.vpnState(), shownServer(state)), this))
    , m_orb(new TunnelOrb(state.vpnState(), 96, {}, this))
    , m_session(new Session(this))
    , m_button(new HomeConnectButton(
          connectLook(false, VpnState::disconnected, true), [this] { toggle(); }, this))
    , m_card(new SimpleServerCard([this] { m_openLocations(); }, this))
    , m_down(new SpeedTile({}, this))
    , m_up(new SpeedTile({}, this))
    , m_quota(new QuotaCard(this))
{
    setObjectName(QStringLiteral("simpleHome"));
    m_banner->hide();
    m_orb->setObjectName(QStringLiteral("tunnelOrb"));
    // The words stay readable over the orb's rings when the page is short.
    m_headline->raise();
    m_session->raise();
    refresh();
}

SimpleHome::~SimpleHome() = default;

void SimpleHome::toggle()
{
    runViewAction(this, m_state.toggleConnection());
}

void SimpleHome::bannerPrimary()
{
    const std::optional<HomeAlert> alert = homeAlert(m_state);
    if (!alert) {
        return;
    }
    if (alert->kind == HomeAlert::Kind::elevation) {
        restartElevated(this, m_state, m_host.endProcess);
    } else if (alert->kind == HomeAlert::Kind::killSwitch) {
        runViewAction(this, m_state.retryNow());
    }
}

void SimpleHome::bannerSecondary()
{
    if (m_state.killSwitchEngaged()) {
        runViewAction(this, m_state.releaseKillSwitch());
    }
}

void SimpleHome::setWide(bool wide)
{
    if (wide == m_wide) {
        return;
    }
    m_wide = wide;
    refresh();
}

bool SimpleHome::event(QEvent* event)
{
    // The update notice says when it comes, goes or changes height.
    if (event->type() == QEvent::LayoutRequest) {
        place();
    }
    // The speed tiles take their line colours as values: a theme change gives them the new ones.
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
    return QWidget::event(event);
}

void SimpleHome::refresh()
{
    const std::optional<Profile> profile = m_state.profile();
    m_header->set(m_state.brand(), profile);

    const std::optional<HomeAlert> alert = homeAlert(m_state);
    if (alert) {
        m_banner->setAlert(
            *alert, [this] { bannerPrimary(); }, [this] { bannerSecondary(); });
    }
    m_banner->setVisible(alert.has_value());

    const VpnState vpn = m_state.vpnState();
    const std::optional<ServerConfig> shown = shownServer(m_state);
    m_headline->setHeadline(homeHeadline(vpn, shown));
    m_orb->setState(vpn);
    if (vpn == VpnState::disconnecting) {
        m_orb->setOnTap({});
    } else {
        m_orb->setOnTap([this] { toggle(); });
    }
    m_session->set(formatDuration(m_state.stats().connectedFor), m_wide);

    const bool canConnect = !profile || profile->canConnect();
    m_button->setLook(connectLook(m_state.tunnelBusy(), vpn, canConnect));

    std::optional<int> latency;
    if (shown) {
        const auto found = m_state.pings().constFind(shown->id());
        if (found != m_state.pings().cend()) {
            latency = *found;
        }
    }
    m_card->setServer(shown, latency);

    const VpnStats& stats = m_state.stats();
    const SpeedText down = formatSpeed(stats.downloadRate);
    const SpeedText up = formatSpeed(stats.uploadRate);
    m_down->setOptions({.label = QStringLiteral("Download"),
                        .value = down.number,
                        .unit = down.unit,
                        .icon = KorvIcons::arrowDownward,
                        .color = KorvColors::accent(),
                        .history = history(m_state.downHistory()),
                        .fill = true});
    m_up->setOptions({.label = QStringLiteral("Upload"),
                      .value = up.number,
                      .unit = up.unit,
                      .icon = KorvIcons::arrowUpward,
                      .color = KorvColors::upload(),
                      .history = history(m_state.upHistory()),
                      .fill = true});
    if (profile) {
        m_quota->set(*profile);
    }
    place();
}

bool SimpleHome::showsSpeedTiles() const
{
    return m_down->isVisibleTo(this);
}

bool SimpleHome::showsQuota() const
{
    return m_quota->isVisibleTo(this);
}

QString SimpleHome::headerText() const
{
    return m_header->text();
}

QRect SimpleHome::sessionRect() const
{
    return m_session->geometry();
}

QString SimpleHome::sessionText() const
{
    return m_session->text();
}

QString SimpleHome::quotaText() const
{
    return showsQuota() ? m_quota->text() : QString();
}

void SimpleHome::resizeEvent(QResizeEvent*)
{
    place();
}

void SimpleHome::place()
{
    const int w = std::max(0, width());
    const int h = std::max(0, height());
    int y = 0;
    m_header->setGeometry(0, y, w, headerHeight);
    y += headerHeight;
    if (!m_update->isHidden()) {
        y += 8;
        const int noticeHeight = m_update->heightForWidth(w);
        m_update->setGeometry(0, y, w, std::max(0, noticeHeight));
        y += std::max(0, noticeHeight);
    }
    if (!m_banner->isHidden()) {
        y += 10;
        const int bannerHeight = m_banner->heightForWidth(w);
        m_banner->setGeometry(0, y, w, bannerHeight);
        y += bannerHeight;
    }

    // From the bottom: quota card, speed tiles, server card, connect button.
    int bottom = h;
    const bool quota = h >= quotaFrom && m_state.profile().has_value();
    m_quota->setVisible(quota);
    if (quota) {
        bottom -= quotaHeight;
        m_quota->setGeometry(0, bottom, w, quotaHeight);
        bottom -= 10;
    }
    const bool tiles = h >= tilesFrom;
    m_down->setVisible(tiles);
    m_up->setVisible(tiles);
    if (tiles) {
        const int tileHeight = std::max(m_down->sizeHint().height(), m_up->sizeHint().height());
        bottom -= tileHeight;
        const int half = std::max(0, (w - 10) / 2);
        m_down->setGeometry(0, bottom, half, tileHeight);
        m_up->setGeometry(w - half, bottom, half, tileHeight);
        bottom -= 10;
    }
    bottom -= SimpleServerCard::cardHeight;
    m_card->setGeometry(0, bottom, w, SimpleServerCard::cardHeight);
    bottom -= 10;
    bottom -= m_button->height();
    m_button->setGeometry(0, bottom, w, m_button->height());
    bottom -= 8;

    // The middle block, centred in what is left.
    const int middle = std::max(0, bottom - y);
    const int headlineHeight = m_headline->height();
    const int sessionHeight = m_session->preferredHeight();
    const int fixed = headlineHeight + 6 + 2 + sessionHeight;
    // The orb gives way first, so the block keeps a little air under the alert above it.
    const int air = 16;
    const qreal orbSize = std::clamp<qreal>(std::min(middle - 150, middle - fixed - 20 - air), 96, m_wide ? 200 : 236);
    m_orb->setOrbSize(orbSize);
    // The orb's square carries 40 px of rings and glow room on each side; on a short page the words overlap it,
    // down to the sphere itself, so the caption under it stays clear of the connect button.
    const int sphere = qRound(orbSize);
    const int slot =
        std::clamp(middle - fixed - air, std::min(sphere + 20, std::max(sphere, middle - fixed)), sphere + 80);
    // Never above the alert: when the block does not fit, it starts right under it.
    const int top = y + std::max(0, (middle - (fixed + slot)) / 2);
    m_headline->setGeometry(0, top, w, headlineHeight);
    const int slotTop = top + headlineHeight + 6;
    m_orb->move((w - m_orb->width()) / 2, slotTop + (slot - m_orb->height()) / 2);
    m_session->setGeometry(0, slotTop + slot + 2, w, sessionHeight);
}
