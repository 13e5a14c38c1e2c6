// The settings page's account card and its sections Tunnel core, Account, Updates and About, with the routines
// behind them: versions, the core's download and adoption, the account's refresh and devices, updates.
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

#include "app_version.h"
#include "screens/account_card.h"
#include "screens/settings_dialogs.h"
#include "screens/settings_pages.h"
#include "screens/settings_screen.h"
#include "services/storage.h"
#include "services/vpn/core_download_exception.h"
#include "services/vpn/core_manager.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/korv_button.h"
#include "widgets/plain_label.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"

namespace {

KorvIconButton* iconButton(char32_t glyph, const QString& tooltip, const QString& name, TapAction onTap)
{
    auto* button = new KorvIconButton(
        {.icon = glyph, .tooltip = tooltip, .size = 30, .glyph = 15, .colour = &KorvColors::muted, .boxed = false});
    button->setObjectName(name);
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(onTap));
    return button;
}

QWidget* row(const QList<QWidget*>& items)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (QWidget* item : items) {
        layout->addWidget(item);
    }
    return box;
}

// `child` at the right end of a box, centred in its height.
QWidget* atEnd(QWidget* child)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(child, 0, Qt::AlignVCenter);
    return box;
}

// A custom core must be a file that runs: a missing one would fall through to another core silently, and a
// relative one would depend on the working folder.
std::optional<QString> corePathProblem(const QString& path)
{
    const QFileInfo file(path);
    bool usable = file.isAbsolute() && file.isFile();
#ifndef Q_OS_WIN
    usable = usable && file.isExecutable();
#endif
    if (usable) {
        return std::nullopt;
    }
    return QStringLiteral("No executable file at \"%1\". Enter the full path of the sing-box executable, or leave it "
                          "empty to use the managed copy.")
        .arg(path);
}

QString failureText(const std::exception& failure)
{
    return QString::fromUtf8(failure.what());
}

} // namespace

QString SettingsScreen::versionText(const QString& version, const QString& build)
{
    return build.isEmpty() ? version : QStringLiteral("%1 (%2)").arg(version, build);
}

KorvSection* SettingsScreen::coreSection()
{
    m_coreButton = textButton(QStringLiteral("Download"), &KorvColors::accent);
    m_coreButton->setObjectName(QStringLiteral("coreInstallButton"));
    connect(m_coreButton, &QAbstractButton::clicked, this,
            [this] { run(QStringLiteral("installing the core"), installCore(this)); });
    m_coreProgress = new ThinProgress(110, true);
    m_coreProgress->setObjectName(QStringLiteral("coreProgress"));
    m_coreTrailing = new QStackedWidget;
    m_coreTrailing->addWidget(atEnd(m_coreButton));
    m_coreTrailing->addWidget(atEnd(m_coreProgress));
    m_coreTrailing->setFixedSize(std::max(110, m_coreButton->sizeHint().width() + 40),
                                 std::max(m_coreButton->sizeHint().height(), m_coreProgress->sizeHint().height()));
    m_installedCore = new KorvListRow({.title = QStringLiteral("Installed core"),
                                       .subtitle = QString(),
                                       .icon = SettingsGlyph::memory,
                                       .trailing = m_coreTrailing,
                                       .divider = true});
    m_installedCore->setObjectName(QStringLiteral("Installed core"));
    KorvListRow* fromFile = chevronRow(QStringLiteral("Install from a file"), SettingsGlyph::folderUpload,
                                       [this] { run(QStringLiteral("installing the core"), pickCoreFile(this)); });
    fromFile->setSubtitle(QStringLiteral("Pick a sing-box binary you downloaded yourself"));
    fromFile->setDivider(true);
    m_corePath = chevronRow(QStringLiteral("Custom core path"), SettingsGlyph::folderOpen,
                            [this] { run(QStringLiteral("saving the core path"), editCorePath(this)); });
    return new KorvSection(QStringLiteral("Tunnel core"), {m_installedCore, fromFile, m_corePath});
}

KorvSection* SettingsScreen::accountSection()
{
    m_panelAddress = new KorvListRow(
        {.title = QStringLiteral("Panel address"),
         .subtitle = QString(),
         .icon = SettingsGlyph::dns,
         .trailing = iconButton(SettingsGlyph::copy, QStringLiteral("Copy"), QStringLiteral("copyAddressButton"),
                                [this] { copyToClipboard(this, read().baseUrl, QStringLiteral("Address copied")); }),
         .divider = true});
    m_panelAddress->setObjectName(QStringLiteral("Panel address"));
    const auto subUrl = [this] {
        const std::optional<Profile> profile = m_state.profile();
        return profile ? profile->subUrl() : QString();
    };
    m_subscription = new KorvListRow(
        {.title = QStringLiteral("Subscription link"),
         .subtitle = QStringLiteral("For importing into other VPN clients"),
         .icon = SettingsGlyph::link,
         .trailing = row({iconButton(SettingsGlyph::copy, QStringLiteral("Copy"), QStringLiteral("copyLinkButton"),
                                     [this, subUrl] {
                                         copyToClipboard(this, subUrl(), QStringLiteral("Subscription link copied"));
                                     }),
                          iconButton(SettingsGlyph::openInNew, QStringLiteral("Open"), QStringLiteral("openLinkButton"),
                                     [this, subUrl] {
                                         openUrl(subUrl(), QStringLiteral("Could not open the subscription link."));
                                     })}),
         .divider = true});
    m_subscription->setObjectName(QStringLiteral("Subscription link"));
    m_refresh =
        new KorvListRow({.title = QStringLiteral("Refresh account"),
                         .subtitle = QString(),
                         .icon = SettingsGlyph::sync,
                         .onTap = [this] { run(QStringLiteral("refreshing the account"), refreshAccount(this)); },
                         .divider = true});
    m_refresh->setObjectName(QStringLiteral("Refresh account"));
    KorvListRow* signOutRow = chevronRow(
        QStringLiteral("Sign out"), SettingsGlyph::logout,
        [this] { run(QStringLiteral("signing out"), signOut(this)); }, true);
    signOutRow->setSubtitle(QStringLiteral("Disconnects and forgets this device"));
    return new KorvSection(QStringLiteral("Account"), {m_panelAddress, m_subscription, m_refresh, signOutRow});
}

KorvSection* SettingsScreen::updatesSection()
{
    m_updateProgress = new ThinProgress(110, false);
    m_updateProgress->setObjectName(QStringLiteral("updateProgress"));
    m_updateTrailing = new QStackedWidget;
    m_updateTrailing->addWidget(new QWidget);
    m_updateTrailing->addWidget(atEnd(m_updateProgress));
    m_updateTrailing->addWidget(atEnd(new GlyphView(SettingsGlyph::download, 18, &KorvColors::accent)));
    m_updateTrailing->setFixedSize(110, 18);
    m_updateStatus = new KorvListRow({.title = QString(),
                                      .subtitle = QString(),
                                      .icon = SettingsGlyph::verified,
                                      .trailing = m_updateTrailing,
                                      .divider = true});
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    KorvListRow* check = chevronRow(QStringLiteral("Check now"), SettingsGlyph::refresh,
                                    [this] { run(QStringLiteral("checking for updates"), checkNow(this)); });
    check->setSubtitle(QStringLiteral("Asks your provider's panel for the latest build"));
    return new KorvSection(QStringLiteral("Updates"), {m_updateStatus, check});
}

KorvSection* SettingsScreen::aboutSection()
{
    QLabel* platform = plainLabel(QStringLiteral("windows"), KorvText::mono(11).font, &KorvColors::muted, nullptr);
    platform->setWordWrap(false);
    m_about = new KorvListRow({.title = QStringLiteral("Korvandish client"),
                               .subtitle = QStringLiteral("…"),
                               .icon = SettingsGlyph::infoOutline,
                               .trailing = platform});
    m_about->setObjectName(QStringLiteral("Korvandish client"));
    return new KorvSection(QStringLiteral("About"), {m_about});
}

void SettingsScreen::syncCore()
{
    m_installedCore->setSubtitle(m_coreVersion.isEmpty() ? QStringLiteral("sing-box is not installed yet")
                                                         : m_coreVersion);
    m_coreButton->setText(m_coreVersion.isEmpty() ? QStringLiteral("Download") : QStringLiteral("Update"));
    m_coreTrailing->setCurrentIndex(m_installing ? 1 : 0);
    m_coreProgress->setProgress(m_installProgress, m_installStatus);
    m_about->setSubtitle(m_appVersion.isEmpty() ? QStringLiteral("…") : QStringLiteral("Version ") + m_appVersion);
}

void SettingsScreen::syncAccount(const SettingsValues& values)
{
    m_corePath->setSubtitle(values.corePath.isEmpty() ? QStringLiteral("Use the managed copy") : values.corePath);
    const std::optional<Profile> profile = m_state.profile();
    if (profile) {
        m_card->setProfile(*profile);
    }
    m_card->setVisible(profile.has_value());
    m_cardGap->setVisible(profile.has_value());
    m_panelAddress->setSubtitle(values.baseUrl);
    m_subscription->setHidden(!profile || profile->subUrl().isEmpty());
    const std::optional<QString> blocked = m_state.blockedReason();
    m_refresh->setSubtitle(blocked ? *blocked
                                   : QStringLiteral("%1 configuration(s) cached").arg(m_state.servers().size()));
}

void SettingsScreen::syncUpdates()
{
    const UpdateInfo& info = m_state.updateInfo();
    const std::optional<QString>& checkError = m_state.updateCheckError();
    QString title;
    QString subtitle;
    if (info.available()) {
        title = QStringLiteral("Version %1 is available").arg(info.latest());
        subtitle = !info.notes().isEmpty() ? info.notes()
            : info.installable()           ? QStringLiteral("Tap to download and install it")
                                           : QStringLiteral("Tap to open the download page");
    } else if (checkError) {
        // A failed check is no answer: the row says so instead of "up to date".
        title = QStringLiteral("Could not check for updates");
        subtitle = *checkError;
    } else {
        title = QStringLiteral("You are up to date");
        subtitle = !info.latest().isEmpty()
            ? QStringLiteral("Version %1 — latest published: %2").arg(info.current(), info.latest())
            : QStringLiteral("Your provider has not published a version yet");
    }
    m_updateStatus->setTitle(title);
    m_updateStatus->setSubtitle(subtitle);
    m_updateStatus->setIcon(info.available() ? SettingsGlyph::systemUpdate : SettingsGlyph::verified);
    const std::optional<double> progress = m_state.updateProgress();
    if (progress) {
        m_updateProgress->setProgress(*progress);
        m_updateTrailing->setCurrentIndex(1);
    } else {
        m_updateTrailing->setCurrentIndex(info.available() ? 2 : 0);
    }
    TapAction tap;
    if (info.available() && info.installable()) {
        tap = [this] { run(QStringLiteral("installing the update"), installUpdate(this)); };
    } else if (info.available() && !info.url().isEmpty()) {
        const QString url = info.url();
        tap = [this, url] { openUrl(url, QStringLiteral("Could not open the download page.")); };
    }
    // The row is tappable exactly when there is something to do; the action is swapped only when that changes.
    const int kind = tap ? (info.installable() ? 1 : 2) : 0;
    const QString key = QStringLiteral("%1|%2").arg(kind).arg(info.url());
    if (m_updateStatus->property("tapKey").toString() != key) {
        m_updateStatus->setProperty("tapKey", key);
        m_updateStatus->setOnTap(std::move(tap));
    }
}

QCoro::Task<> SettingsScreen::loadVersions(QPointer<SettingsScreen> page)
{
    // Reads may overlap (a version call can take seconds): only the latest one is shown.
    const quint64 ticket = ++page->m_versionReads;
    const QString corePath = page->read().corePath;
    QCoro::Task<QString> reading = DesktopVpnEngine::coreVersion(corePath);
    const QString core = co_await std::move(reading);
    if (!page || ticket != page->m_versionReads) {
        co_return;
    }
    page->m_appVersion = versionText(QStringLiteral(KORV_APP_VERSION), QStringLiteral(KORV_BUILD_NUMBER));
    page->m_coreVersion = core;
    page->syncCore();
}

QCoro::Task<> SettingsScreen::installCore(QPointer<SettingsScreen> page)
{
    if (page->m_installing) {
        co_return;
    }
    page->m_installing = true;
    page->m_installProgress = 0;
    page->m_installStatus = QStringLiteral("Starting…");
    page->syncCore();
    Storage& storage = page->m_state.storage();
    std::optional<CoreDownloadException> downloadFailure;
    std::optional<QString> failure;
    try {
        const CoreManager::Progress progress = [page](double fraction, const QString& status) {
            if (page) {
                page->m_installProgress = fraction;
                page->m_installStatus = status;
                // Only the progress block repaints, once a frame at most.
                page->m_coreProgress->setProgress(fraction, status);
            }
        };
        QCoro::Task<QString> downloading = CoreManager::download(progress);
        const QString path = co_await std::move(downloading);
        QCoro::Task<> saving = storage.setCorePath(path);
        co_await std::move(saving);
        if (page) {
            QCoro::Task<> reading = loadVersions(page);
            co_await std::move(reading);
        }
        if (page && page->isVisible()) {
            showKorvToast(page, QStringLiteral("sing-box installed"));
        }
    } catch (const CoreDownloadException& error) {
        downloadFailure = error;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!page) {
        co_return;
    }
    page->m_installing = false;
    page->sync();
    if (failure && page->isVisible()) {
        showKorvToast(page, QStringLiteral("Core install failed: ") + *failure, true);
    }
    if (downloadFailure && page->isVisible()) {
        QCoro::Task<bool> showing = showDownloadFailure(page, downloadFailure->message(), downloadFailure->attempts());
        const bool fromFile = co_await std::move(showing);
        if (fromFile && page) {
            QCoro::Task<> picking = pickCoreFile(page);
            co_await std::move(picking);
        }
    }
}

QCoro::Task<> SettingsScreen::pickCoreFile(QPointer<SettingsScreen> page)
{
    Storage& storage = page->m_state.storage();
    const TextPromptOptions options{
        .hint = QStringLiteral("C:\\Users\\you\\Downloads\\sing-box.exe"),
        .helper = QStringLiteral("Download the sing-box release for your platform, unzip it, and paste the full path "
                                 "to %1 here. Korvandish copies it into its own folder so it keeps working if you "
                                 "move the original.")
                      .arg(CoreManager::exeName())};
    QCoro::Task<std::optional<QString>> asking =
        promptForText(page, QString(), QStringLiteral("Install core from a file"), options);
    const std::optional<QString> typed = co_await std::move(asking);
    // An answer given stands even when the page went before it resumed here.
    if (!typed) {
        co_return;
    }
    const QString path = typed->trimmed();
    if (path.isEmpty()) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> adopting = CoreManager::adoptBinary(path);
        const QString adopted = co_await std::move(adopting);
        QCoro::Task<> saving = storage.setCorePath(adopted);
        co_await std::move(saving);
        if (page) {
            QCoro::Task<> reading = loadVersions(page);
            co_await std::move(reading);
        }
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!page) {
        co_return;
    }
    page->sync();
    if (page->isVisible()) {
        showKorvToast(page, failure.value_or(QStringLiteral("Core installed from file")), failure.has_value());
    }
}

QCoro::Task<> SettingsScreen::editCorePath(QPointer<SettingsScreen> page)
{
    Storage& storage = page->m_state.storage();
    const QString initial = page->read().corePath;
    const TextPromptOptions options{.hint = CoreManager::exeName(),
                                    .helper = QStringLiteral("Leave empty to use the copy Korvandish manages itself.")};
    QCoro::Task<std::optional<QString>> asking =
        promptForText(page, initial, QStringLiteral("Path to the sing-box executable"), options);
    const std::optional<QString> typed = co_await std::move(asking);
    // An answer given stands even when the page went before it resumed here.
    if (!typed) {
        co_return;
    }
    const QString path = typed->trimmed();
    if (!path.isEmpty()) {
        if (const std::optional<QString> problem = corePathProblem(path)) {
            if (page) {
                showKorvToast(page, *problem, true);
            }
            co_return;
        }
    }
    QCoro::Task<> saving = storage.setCorePath(path);
    if (page) {
        page->sync();
    }
    co_await std::move(saving);
    if (page) {
        QCoro::Task<> reading = loadVersions(page);
        co_await std::move(reading);
    }
}

QCoro::Task<> SettingsScreen::refreshAccount(QPointer<SettingsScreen> page)
{
    AppState& state = page->m_state;
    std::optional<QString> failure;
    try {
        QCoro::Task<> refreshing = state.refresh();
        co_await std::move(refreshing);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!page || !page->isVisible()) {
        co_return;
    }
    page->sync();
    // A refresh that failed is reported as such, never as a count of locations.
    if (!failure) {
        if (const std::optional<LocationSource> account = state.registry().primaryAccount()) {
            failure = account->error();
        }
    }
    if (const std::optional<QString> blocked = state.blockedReason()) {
        showKorvToast(page, *blocked, true);
    } else if (failure) {
        showKorvToast(page, *failure, true);
    } else {
        showKorvToast(page, QStringLiteral("Account refreshed — %1 location(s)").arg(state.servers().size()));
    }
}

QCoro::Task<> SettingsScreen::signOut(QPointer<SettingsScreen> page)
{
    AppState& state = page->m_state;
    QCoro::Task<bool> asking = askConfirm(page, QStringLiteral("Sign out?"),
                                          QStringLiteral("You will need your username and password to sign back in."));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) {
        co_return;
    }
    QCoro::Task<> leaving = state.logout();
    co_await std::move(leaving);
}

QCoro::Task<> SettingsScreen::releaseDevice(QPointer<SettingsScreen> page, QString id, QString name)
{
    AppState& state = page->m_state;
    const QString label = name.isEmpty() ? QStringLiteral("that device") : name;
    QCoro::Task<bool> asking = askConfirm(
        page, QStringLiteral("Sign %1 out?").arg(label),
        QStringLiteral("It frees the slot straight away. That device will have to sign in again to connect."));
    const bool confirmed = co_await std::move(asking);
    // A confirmation given stands even when the page went before it resumed here.
    if (!confirmed) {
        co_return;
    }
    QCoro::Task<std::optional<QString>> releasing = state.releaseDevice(id);
    const std::optional<QString> error = co_await std::move(releasing);
    if (!page) {
        co_return;
    }
    page->sync();
    if (page->isVisible()) {
        showKorvToast(page, error.value_or(label + QStringLiteral(" signed out")), error.has_value());
    }
}

QCoro::Task<> SettingsScreen::checkNow(QPointer<SettingsScreen> page)
{
    AppState& state = page->m_state;
    // Without a panel account nothing is asked: saying "latest" would be a guess.
    if (!state.api()) {
        showKorvToast(page, QStringLiteral("Updates come from a panel account; add one to check for updates."), true);
        co_return;
    }
    QCoro::Task<> checking = state.checkForUpdate();
    co_await std::move(checking);
    if (!page || !page->isVisible()) {
        co_return;
    }
    page->sync();
    const UpdateInfo& info = state.updateInfo();
    if (const std::optional<QString>& error = state.updateCheckError()) {
        showKorvToast(page, QStringLiteral("Could not check for updates: ") + *error, true);
    } else if (info.available()) {
        showKorvToast(page, QStringLiteral("Version %1 is available").arg(info.latest()));
    } else {
        showKorvToast(page, QStringLiteral("You are running the latest version"));
    }
}

QCoro::Task<> SettingsScreen::installUpdate(QPointer<SettingsScreen> page)
{
    // A tap while one runs does nothing.
    if (page->m_updating) {
        co_return;
    }
    page->m_updating = true;
    AppState& state = page->m_state;
    const std::function<void(int)> endProcess = page->m_host.endProcess;
    bool started = false;
    try {
        QCoro::Task<bool> installing = state.installUpdate();
        started = co_await std::move(installing);
    } catch (...) {
        if (page) {
            page->m_updating = false;
            page->sync();
        }
        throw;
    }
    if (started) {
        // The installer runs: the program ends, whatever became of the page.
        QCoro::Task<> stopping = state.shutdown();
        co_await std::move(stopping);
        if (endProcess) {
            endProcess(0);
        }
        co_return;
    }
    if (!page) {
        co_return;
    }
    page->m_updating = false;
    page->sync();
    if (page->isVisible() && state.updateError()) {
        showKorvToast(page, *state.updateError(), true);
    }
}
