// The settings page itself: its layout, the sections Connection, Network, Routing, Appearance and Window, and
// the sync that keeps every row in step with the store and the state.
#include "screens/settings_screen.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "engine/url_launcher.h"
#include "screens/account_card.h"
#include "screens/app_tunnels_screen.h"
#include "screens/routing_rules_screen.h"
#include "screens/settings_dialogs.h"
#include "screens/settings_pages.h"
#include "screens/settings_values.h"
#include "screens/shell.h"
#include "screens/split_tunnel_screen.h"
#include "screens/theme_picker.h"
#include "services/singbox_config.h"
#include "services/storage.h"
#include "services/vpn/elevation.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/elevated_restart.h"
#include "widgets/icons.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/tab_chain.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"

namespace {

const QString reconnectNote = QStringLiteral("Reconnect for this to take effect");
const QString runAsAdministrator = QStringLiteral("Right-click Korvandish and choose \"Run as administrator\".");

QString tunnelModeSummary(const SettingsValues& values)
{
    return values.vpnMode ? QStringLiteral("Every app is routed · needs administrator rights")
                          : QStringLiteral("Off — only apps that honour the system proxy");
}

QString themeSummary(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::dark:
        return QStringLiteral("Always dark, whatever the system is set to");
    case AppThemeMode::light:
        return QStringLiteral("Always light, whatever the system is set to");
    case AppThemeMode::system:
        break;
    }
    return KorvTheme::isDark() ? QStringLiteral("Following the system — currently dark")
                               : QStringLiteral("Following the system — currently light");
}

char32_t themeGlyph(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::dark:
        return SettingsGlyph::darkMode;
    case AppThemeMode::light:
        return SettingsGlyph::lightMode;
    case AppThemeMode::system:
        break;
    }
    return SettingsGlyph::brightnessAuto;
}

constexpr AppThemeMode themeModes[] = {AppThemeMode::system, AppThemeMode::light, AppThemeMode::dark};

void setLabelText(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

SettingsScreen::SettingsScreen(AppState& state, HostServices& host, PageStack& stack, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(host)
    , m_stack(&stack)
{
    setObjectName(QStringLiteral("settingsScreen"));
    build();
    connect(&m_state, &AppState::changed, this, &SettingsScreen::queueSync);
    sync();
    run(QStringLiteral("reading the versions"), loadVersions(this));
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KorvColors::bg());
}

void SettingsScreen::resizeEvent(QResizeEvent* event)
{
    const int bottom = window()->width() >= 900 ? 24 : static_cast<int>(std::ceil(mobileTabBarClearance()));
    const QMargins margins = m_column->contentsMargins();
    if (margins.bottom() != bottom) {
        m_column->setContentsMargins(margins.left(), margins.top(), margins.right(), bottom);
    }
    QWidget::resizeEvent(event);
}

void SettingsScreen::run(const QString& action, QCoro::Task<> work)
{
    runCaught(this, action, std::move(work));
}

void SettingsScreen::build()
{
    QScrollArea* scroll = scrollingColumn(this, &m_column);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_column->setContentsMargins(16, 10, 16, 24);
    auto* heading = plainLabel(QStringLiteral("Settings"), KorvText::display(20, 600).font, &KorvColors::text, nullptr);
    heading->setWordWrap(false);
    m_column->addWidget(heading);
    m_column->addSpacing(16);
    m_card = new AccountCard(
        [this](const QString& name) { copyToClipboard(this, name, QStringLiteral("Username copied")); },
        [this](const ClientDevice& device) {
            run(QStringLiteral("signing a device out"), releaseDevice(this, device.id(), device.name()));
        });
    m_column->addWidget(m_card);
    m_cardGap = new QWidget;
    m_cardGap->setFixedHeight(20);
    m_column->addWidget(m_cardGap);
    m_grid = new KorvSectionGrid({connectionSection(), networkSection(), routingSection(), appearanceSection(),
                                  windowSection(), coreSection(), accountSection(), updatesSection(), aboutSection()});
    m_column->addWidget(m_grid);
    m_column->addStretch();
    chainTabStops(scroll);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);
}

void SettingsScreen::divide(const QList<QWidget*>& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (auto* row = qobject_cast<KorvListRow*>(rows[i])) {
            row->setDivider(i + 1 < rows.size());
        }
    }
}

KorvListRow* SettingsScreen::toggleRow(const QString& title, const QString& subtitle, char32_t icon,
                                       bool SettingsValues::*value, std::function<QCoro::Task<>(bool)> write, bool note,
                                       std::function<QString(const SettingsValues&)> subtitleOf)
{
    const int index = static_cast<int>(m_toggles.size());
    auto* control = new KorvSwitch(false, [this, index](bool on) { flip(index, on); });
    auto* row = new KorvListRow({.title = title, .subtitle = subtitle, .icon = icon, .trailing = control});
    control->setObjectName(title);
    row->setObjectName(title);
    m_toggles.append({.row = row,
                      .control = control,
                      .value = value,
                      .subtitle = std::move(subtitleOf),
                      .write = std::move(write),
                      .note = note,
                      .forced = {}});
    return row;
}

QWidget* SettingsScreen::chevron(bool danger)
{
    // Rows that open something end in a chevron.
    return new GlyphView(SettingsGlyph::chevronRight, 18, danger ? &KorvColors::danger : &KorvColors::muted);
}

KorvListRow* SettingsScreen::chevronRow(const QString& title, char32_t icon, TapAction onTap, bool danger)
{
    auto* row = new KorvListRow({.title = title, .icon = icon, .trailing = chevron(danger), .onTap = std::move(onTap)});
    row->setObjectName(title);
    return row;
}

KorvSection* SettingsScreen::connectionSection()
{
    Storage& storage = m_state.storage();
    AppState& state = m_state;
    QList<QWidget*> rows;
    rows << toggleRow(QStringLiteral("VPN mode (full tunnel)"), {}, SettingsGlyph::vpnLock, &SettingsValues::vpnMode,
                      {}, false, tunnelModeSummary);

    m_proxyAddressText = plainLabel(QString(), KorvText::mono(12).font, &KorvColors::text2, nullptr);
    m_proxyAddressText->setWordWrap(false);
    m_proxyAddress =
        new KorvListRow({.title = QStringLiteral("Local proxy address"),
                         .subtitle = QStringLiteral("Point an app at this to route it through the tunnel"),
                         .icon = SettingsGlyph::lan,
                         .trailing = m_proxyAddressText,
                         .onTap = [this] {
                             copyToClipboard(this, m_proxyAddressText->text(), QStringLiteral("Proxy address copied"));
                         }});
    m_proxyAddress->setObjectName(QStringLiteral("Local proxy address"));
    rows << m_proxyAddress;

    rows << toggleRow(
        QStringLiteral("Detailed connect page"), {}, SettingsGlyph::dashboard, &SettingsValues::detailedHome,
        [&state](bool on) { return state.setDetailedHome(on); }, false,
        [](const SettingsValues& values) {
            return values.detailedHome ? QStringLiteral("Live map, route and security panel")
                                       : QStringLiteral("Simple — one button and the session timer");
        });
    rows << toggleRow(
        QStringLiteral("Kill switch"), {}, SettingsGlyph::block, &SettingsValues::killSwitch,
        [&state](bool on) { return state.setKillSwitch(on); }, false,
        [&state](const SettingsValues& values) {
            return values.killSwitch ? state.killSwitchTexts().summary
                                     : QStringLiteral("Off — traffic falls back to the open connection");
        });
    rows << toggleRow(
        QStringLiteral("Auto-connect on launch"), QStringLiteral("Reconnect to the last used server"),
        SettingsGlyph::bolt, &SettingsValues::autoConnect, [&storage](bool on) { return storage.setAutoConnect(on); },
        false);

    struct Guard
    {
        const char* title;
        const char* subtitle;
        char32_t icon;
        bool SettingsValues::*value;
        std::optional<bool> GuardChanges::*change;
        bool note;
    };
    static const Guard guards[] = {
        {"DNS leak guard", "Every lookup goes through the tunnel, whichever resolver an app asks for",
         SettingsGlyph::dns, &SettingsValues::guardDns, &GuardChanges::dns, true},
        {"IPv6 leak guard", "Drops IPv6 instead of letting it slip past a v4-only tunnel", SettingsGlyph::altRoute,
         &SettingsValues::guardIpv6, &GuardChanges::ipv6, true},
        {"WebRTC guard", "Blocks the STUN discovery that reveals your real address", SettingsGlyph::videocamOff,
         &SettingsValues::guardWebRtc, &GuardChanges::webRtc, true},
        {"Timezone guard",
         "Warns when your device clock does not match the exit country — a leak no VPN can hide for you",
         SettingsGlyph::schedule, &SettingsValues::guardTimezone, &GuardChanges::timezone, false},
        {"Local discovery guard", "Stops mDNS, LLMNR, SSDP and NetBIOS announcing this device by name to the network",
         SettingsGlyph::hotspotOff, &SettingsValues::guardLan, &GuardChanges::lan, true},
        {"Block QUIC", "Forces browsers onto TCP. Slower, but nothing slips out over UDP the tunnel handles badly",
         SettingsGlyph::speed, &SettingsValues::guardQuic, &GuardChanges::quic, true},
    };
    for (const Guard& guard : guards) {
        const auto change = guard.change;
        rows << toggleRow(
            QString::fromUtf8(guard.title), QString::fromUtf8(guard.subtitle), guard.icon, guard.value,
            [&state, change](bool on) {
                GuardChanges changes;
                changes.*change = on;
                return state.setGuard(changes);
            },
            guard.note);
    }
    rows << toggleRow(
        QStringLiteral("Bypass local network"), QStringLiteral("Keep LAN and private IPs off the tunnel"),
        SettingsGlyph::router, &SettingsValues::bypassLan, [&storage](bool on) { return storage.setBypassLan(on); },
        true);
    rows << toggleRow(
        QStringLiteral("Block ads & trackers"), QStringLiteral("Drops requests to known ad and tracking hosts"),
        SettingsGlyph::shieldMoon, &SettingsValues::blockAds, [&storage](bool on) { return storage.setBlockAds(on); },
        true);
    rows << toggleRow(
        QStringLiteral("Set system proxy"), {}, SettingsGlyph::ethernet, &SettingsValues::systemProxy,
        [&storage](bool on) { return storage.setSystemProxy(on); }, true,
        [](const SettingsValues& values) {
            return values.vpnMode ? QStringLiteral("Not used in VPN mode")
                                  : QStringLiteral("Point Windows/macOS/GNOME apps at the local proxy");
        });
    // In VPN mode the switch shows off and a tap leaves the stored value alone.
    m_toggles.last().forced = [](const SettingsValues& values) -> std::optional<bool> {
        return values.vpnMode ? std::optional<bool>(false) : std::nullopt;
    };
    divide(rows);
    return new KorvSection(QStringLiteral("Connection"), rows);
}

KorvSection* SettingsScreen::networkSection()
{
    m_dns = new KorvListRow({.title = QStringLiteral("DNS servers"),
                             .subtitle = QString(),
                             .icon = SettingsGlyph::dns,
                             .trailing = chevron(),
                             .onTap = [this] { run(QStringLiteral("saving the DNS servers"), editDnsServers(this)); },
                             .divider = true});
    m_dns->setObjectName(QStringLiteral("DNS servers"));
    m_socks = new KorvListRow({.title = QStringLiteral("Local SOCKS port"),
                               .subtitle = QString(),
                               .icon = SettingsGlyph::lan,
                               .trailing = chevron(),
                               .onTap = [this] { run(QStringLiteral("saving the SOCKS port"), editPort(this, true)); },
                               .divider = true});
    m_socks->setObjectName(QStringLiteral("Local SOCKS port"));
    m_http = new KorvListRow({.title = QStringLiteral("Local HTTP port"),
                              .subtitle = QString(),
                              .icon = SettingsGlyph::http,
                              .trailing = chevron(),
                              .onTap = [this] { run(QStringLiteral("saving the HTTP port"), editPort(this, false)); }});
    m_http->setObjectName(QStringLiteral("Local HTTP port"));
    return new KorvSection(QStringLiteral("Network"), {m_dns, m_socks, m_http});
}

KorvSection* SettingsScreen::routingSection()
{
    m_split = chevronRow(QStringLiteral("Split tunnelling"), SettingsGlyph::callSplit, [this] { pushPage(0); });
    m_appTunnels = chevronRow(QStringLiteral("Per-app tunnels"), SettingsGlyph::altRoute, [this] { pushPage(1); });
    m_rules = chevronRow(QStringLiteral("Domain & IP rules"), SettingsGlyph::altRoute, [this] { pushPage(2); });
    divide({m_split, m_appTunnels, m_rules});
    return new KorvSection(QStringLiteral("Routing"), {m_split, m_appTunnels, m_rules});
}

KorvSection* SettingsScreen::appearanceSection()
{
    m_themePicker = new ThemePicker(AppThemeMode::system, [this](AppThemeMode mode) {
        run(QStringLiteral("changing the theme"), setThemeMode(this, static_cast<int>(mode)));
    });
    m_theme = new KorvListRow({.title = QStringLiteral("Theme"), .subtitle = QString(), .trailing = m_themePicker});
    m_theme->setObjectName(QStringLiteral("Theme"));
    return new KorvSection(QStringLiteral("Appearance"), {m_theme});
}

KorvSection* SettingsScreen::windowSection()
{
    Storage& storage = m_state.storage();
    QList<QWidget*> rows;
    rows << toggleRow(QStringLiteral("Start with Windows"), {}, SettingsGlyph::power, &SettingsValues::launchAtLogin,
                      {}, false, [](const SettingsValues& values) {
                          return values.launchAtLogin ? QStringLiteral("Launches when you sign in")
                                                      : QStringLiteral("Only starts when you open it");
                      });
    rows << toggleRow(
        QStringLiteral("Close to tray"), {}, SettingsGlyph::dock, &SettingsValues::closeToTray,
        [&storage](bool on) { return storage.setCloseToTray(on); }, false,
        [](const SettingsValues& values) {
            return values.closeToTray ? QStringLiteral("The close button hides Korvandish in the system tray")
                                      : QStringLiteral("The close button quits Korvandish");
        });
    rows << toggleRow(
        QStringLiteral("Start minimised"), {}, SettingsGlyph::visibilityOff, &SettingsValues::startMinimised,
        [&storage](bool on) { return storage.setStartMinimised(on); }, false,
        [](const SettingsValues& values) {
            return values.launchAtLogin
                ? QStringLiteral("Open straight to the tray on launch")
                : QStringLiteral("Open straight to the tray — including at sign-in, once \"Start with Windows\" is on");
        });
    divide(rows);
    return new KorvSection(QStringLiteral("Window"), rows);
}

SettingsValues SettingsScreen::read()
{
    return readSettingsValues(m_state, &m_unreadable);
}

void SettingsScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme row says which brightness the system gives now, and the root's palette brings a new one.
    if (event->type() == QEvent::PaletteChange) {
        queueSync();
    }
}

void SettingsScreen::queueSync()
{
    m_syncTurn.request();
}

void SettingsScreen::sync()
{
    ++m_syncs;
    const SettingsValues values = read();
    for (const Toggle& toggle : std::as_const(m_toggles)) {
        const std::optional<bool> forced = toggle.forced ? toggle.forced(values) : std::nullopt;
        toggle.control->setValue(forced.value_or(values.*toggle.value));
        if (toggle.subtitle) {
            toggle.row->setSubtitle(toggle.subtitle(values));
        }
    }
    m_proxyAddress->setHidden(values.vpnMode);
    setLabelText(m_proxyAddressText, QStringLiteral("127.0.0.1:%1").arg(values.socksPort));
    m_dns->setSubtitle(values.dnsServers);
    m_socks->setSubtitle(QString::number(values.socksPort));
    m_http->setSubtitle(QString::number(values.httpPort));
    m_split->setSubtitle(splitSummary(values));
    m_appTunnels->setSubtitle(appTunnelSummary(values));
    m_rules->setSubtitle(rulesSummary(values));
    m_theme->setIcon(themeGlyph(values.themeMode));
    m_theme->setSubtitle(themeSummary(values.themeMode));
    m_themePicker->setMode(values.themeMode);
    syncCore();
    syncAccount(values);
    syncUpdates();
}

void SettingsScreen::flip(int index, bool on)
{
    const Toggle& toggle = m_toggles[index];
    const SettingsValues values = read();
    if (toggle.forced && toggle.forced(values)) {
        return;
    }
    const QString action = QStringLiteral("changing \"%1\"").arg(toggle.row->objectName());
    if (toggle.value == &SettingsValues::vpnMode) {
        run(action, setVpnMode(this, on));
    } else if (toggle.value == &SettingsValues::launchAtLogin) {
        run(action, setLaunchAtLogin(this, on));
    } else {
        // The store's mirror changes at once: the knob slides now, and a second tap reads the new value.
        QCoro::Task<> write = toggle.write(on);
        sync();
        run(action, settleToggle(this, std::move(write), toggle.note));
    }
}

QCoro::Task<> SettingsScreen::settleToggle(QPointer<SettingsScreen> page, QCoro::Task<> write, bool note)
{
    co_await std::move(write);
    if (!page) {
        co_return;
    }
    page->sync();
    if (note) {
        page->noteRestart();
    }
}

void SettingsScreen::noteRestart()
{
    if (isVisible() && m_state.vpnState() == VpnState::connected) {
        showKorvToast(this, reconnectNote, ToastTone::notice);
    }
}

QCoro::Task<> SettingsScreen::setVpnMode(QPointer<SettingsScreen> page, bool on)
{
    QCoro::Task<> writing = page->m_state.storage().setVpnMode(on);
    page->sync();
    co_await std::move(writing);
    if (!page) {
        co_return;
    }
    page->sync();
    if (!on || Elevation::isElevated()) {
        page->noteRestart();
        co_return;
    }
    QCoro::Task<bool> asking = askRestartElevated(page);
    const bool restart = co_await std::move(asking);
    if (!page) {
        co_return;
    }
    if (restart) {
        restartElevated(page, page->m_state, page->m_host.endProcess, {.text = runAsAdministrator, .error = true});
        co_return;
    }
    if (page->isVisible()) {
        showKorvToast(page, QStringLiteral("VPN mode will not work until you restart. ") + runAsAdministrator,
                      ToastTone::notice);
    }
}

QCoro::Task<> SettingsScreen::setLaunchAtLogin(QPointer<SettingsScreen> page, bool on)
{
    QCoro::Task<std::optional<QString>> changing = page->m_state.setLaunchAtLogin(on);
    const std::optional<QString> error = co_await std::move(changing);
    if (!page) {
        co_return;
    }
    page->sync();
    if (error && page->isVisible()) {
        showKorvToast(page, *error, true);
    }
}

QCoro::Task<> SettingsScreen::editDnsServers(QPointer<SettingsScreen> page)
{
    Storage& storage = page->m_state.storage();
    const QString initial = page->read().dnsServers;
    const TextPromptOptions options{.hint = QStringLiteral("1.1.1.1, 8.8.8.8")};
    QCoro::Task<std::optional<QString>> asking = promptForText(page, initial, QStringLiteral("DNS servers"), options);
    const std::optional<QString> typed = co_await std::move(asking);
    // An answer given stands even when the page went before it resumed here; only the page's views wait for it.
    if (!typed) {
        co_return;
    }
    // Checked as a connect would use them, so a bad entry is refused now rather than at the next connect.
    if (!typed->trimmed().isEmpty()) {
        const std::optional<QString> problem =
            SingBoxConfigBuilder::checkDnsServers(SingBoxConfigBuilder::splitDnsServers(*typed));
        if (problem) {
            if (page) {
                showKorvToast(page, *problem, true);
            }
            co_return;
        }
    }
    QCoro::Task<> saving = storage.setDnsServers(*typed);
    if (page) {
        page->sync();
    }
    co_await std::move(saving);
    if (page) {
        page->sync();
    }
}

QCoro::Task<> SettingsScreen::editPort(QPointer<SettingsScreen> page, bool socks)
{
    Storage& storage = page->m_state.storage();
    const SettingsValues values = page->read();
    const QString title = socks ? QStringLiteral("Local SOCKS port") : QStringLiteral("Local HTTP port");
    const QString initial = QString::number(socks ? values.socksPort : values.httpPort);
    const TextPromptOptions options{.numeric = true};
    QCoro::Task<std::optional<QString>> asking = promptForText(page, initial, title, options);
    const std::optional<QString> typed = co_await std::move(asking);
    // An answer given stands even when the page went before it resumed here.
    if (!typed) {
        co_return;
    }
    bool ok = false;
    const int port = typed->trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        if (page) {
            showKorvToast(page, QStringLiteral("Enter a port between 1 and 65535"), true);
        }
        co_return;
    }
    QCoro::Task<> saving = socks ? storage.setSocksPort(port) : storage.setHttpPort(port);
    if (page) {
        page->sync();
    }
    co_await std::move(saving);
    if (!page) {
        co_return;
    }
    page->sync();
    page->noteRestart();
}

QCoro::Task<> SettingsScreen::setThemeMode(QPointer<SettingsScreen> page, int mode)
{
    QCoro::Task<> writing = page->m_state.setThemeMode(themeModes[mode]);
    page->sync();
    co_await std::move(writing);
    if (page) {
        page->sync();
    }
}

void SettingsScreen::pushPage(int which)
{
    if (!m_stack) {
        return;
    }
    const QPointer<SettingsScreen> self(this);
    const QPointer<PageStack> stack = m_stack;
    const auto onChanged = [self] {
        if (self) {
            self->sync();
        }
    };
    const auto onBack = [stack] {
        if (stack) {
            stack->pop();
        }
    };
    Storage& storage = m_state.storage();
    std::unique_ptr<QWidget> page;
    if (which == 0) {
        page = std::make_unique<SplitTunnelScreen>(storage, onChanged, onBack);
    } else if (which == 1) {
        page = std::make_unique<AppTunnelsScreen>(m_state, onChanged, onBack);
    } else {
        page = std::make_unique<RoutingRulesScreen>(storage, onChanged, onBack);
    }
    // Split tunnelling and the rules shape the next connect: the note follows their closing, changed or not.
    const bool note = which != 1;
    m_stack->push(std::move(page), [self, note] {
        if (!self) {
            return;
        }
        self->sync();
        if (note) {
            self->noteRestart();
        }
    });
}

void SettingsScreen::openUrl(const QString& url, const QString& failure)
{
    if (!m_host.urlLauncher || !m_host.urlLauncher->openUrl(url)) {
        showKorvToast(this, failure, true);
    }
}
