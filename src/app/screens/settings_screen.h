#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "screens/settings_values.h"
#include "widgets/common.h"
#include "widgets/host_services.h"
#include "widgets/once_per_turn.h"

class AccountCard;
class AppState;
class ClientDevice;
class CoreDownloadException;
class GlyphView;
class KorvIconButton;
class KorvSection;
class KorvSectionGrid;
class PageStack;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class KorvButton;
class ThemePicker;
class ThinProgress;

// The "Settings" page: every setting in nine sections under the account card. Rows are built once; each
// notification of the state queues one sync per loop turn that changes only what differs, so switches slide
// and the theme picker animates. Values are read afresh at each sync; nothing is kept but view state.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    SettingsScreen(AppState& state, HostServices& host, PageStack& stack, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // "" until read; the program's version with its build number in brackets when there is one.
    const QString& appVersion() const { return m_appVersion; }
    const QString& coreVersion() const { return m_coreVersion; }
    bool isInstalling() const { return m_installing; }
    // The syncs run so far (tests).
    int syncCount() const { return m_syncs; }

    // The program's version text: "<version> (<build>)", or the version alone without a build number.
    static QString versionText(const QString& version, const QString& build);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Toggle
    {
        KorvListRow* row = nullptr;
        KorvSwitch* control = nullptr;
        bool SettingsValues::*value = nullptr;
        // Subtitle by the values; none keeps the one built.
        std::function<QString(const SettingsValues&)> subtitle;
        // Starts the write of the new value (not a coroutine: it hands back the task it started).
        std::function<QCoro::Task<>(bool)> write;
        bool note = false;
        // The control shows this instead of the value; a tap then does nothing.
        std::function<std::optional<bool>(const SettingsValues&)> forced;
    };

    // Building.
    void build();
    KorvSection* connectionSection();
    KorvSection* networkSection();
    KorvSection* routingSection();
    KorvSection* appearanceSection();
    KorvSection* windowSection();
    KorvSection* coreSection();
    KorvSection* accountSection();
    KorvSection* updatesSection();
    KorvSection* aboutSection();
    KorvListRow* toggleRow(const QString& title, const QString& subtitle, char32_t icon, bool SettingsValues::*value,
                           std::function<QCoro::Task<>(bool)> write, bool note,
                           std::function<QString(const SettingsValues&)> subtitleOf = {});
    static QWidget* chevron(bool danger = false);
    KorvListRow* chevronRow(const QString& title, char32_t icon, TapAction onTap, bool danger = false);
    static void divide(const QList<QWidget*>& rows);

    // Syncing.
    SettingsValues read();
    void queueSync();
    void sync();
    void syncCore();
    void syncAccount(const SettingsValues& values);
    void syncUpdates();

    // Actions.
    void flip(int index, bool on);
    void noteRestart();
    void openUrl(const QString& url, const QString& failure);
    void pushPage(int which);
    void run(const QString& action, QCoro::Task<> work);

    static QCoro::Task<> settleToggle(QPointer<SettingsScreen> page, QCoro::Task<> write, bool note);
    static QCoro::Task<> setVpnMode(QPointer<SettingsScreen> page, bool on);
    static QCoro::Task<> setLaunchAtLogin(QPointer<SettingsScreen> page, bool on);
    static QCoro::Task<> editDnsServers(QPointer<SettingsScreen> page);
    static QCoro::Task<> editPort(QPointer<SettingsScreen> page, bool socks);
    static QCoro::Task<> setThemeMode(QPointer<SettingsScreen> page, int mode);
    static QCoro::Task<> loadVersions(QPointer<SettingsScreen> page);
    static QCoro::Task<> installCore(QPointer<SettingsScreen> page);
    static QCoro::Task<> pickCoreFile(QPointer<SettingsScreen> page);
    static QCoro::Task<> editCorePath(QPointer<SettingsScreen> page);
    static QCoro::Task<> refreshAccount(QPointer<SettingsScreen> page);
    static QCoro::Task<> signOut(QPointer<SettingsScreen> page);
    static QCoro::Task<> releaseDevice(QPointer<SettingsScreen> page, QString id, QString name);
    static QCoro::Task<> checkNow(QPointer<SettingsScreen> page);
    static QCoro::Task<> installUpdate(QPointer<SettingsScreen> page);

    AppState& m_state;
    HostServices& m_host;
    QPointer<PageStack> m_stack;

    QString m_appVersion;
    QString m_coreVersion;
    bool m_installing = false;
    qreal m_installProgress = 0;
    QString m_installStatus;
    quint64 m_versionReads = 0;
    bool m_updating = false;
    OncePerTurn m_syncTurn{this, [this] { sync(); }};
    int m_syncs = 0;
    // Preferences already reported unreadable.
    QSet<QString> m_unreadable;

    QVBoxLayout* m_column = nullptr;
    AccountCard* m_card = nullptr;
    QWidget* m_cardGap = nullptr;
    KorvSectionGrid* m_grid = nullptr;
    QList<Toggle> m_toggles;
    KorvListRow* m_proxyAddress = nullptr;
    QLabel* m_proxyAddressText = nullptr;
    KorvListRow* m_dns = nullptr;
    KorvListRow* m_socks = nullptr;
    KorvListRow* m_http = nullptr;
    KorvListRow* m_split = nullptr;
    KorvListRow* m_appTunnels = nullptr;
    KorvListRow* m_rules = nullptr;
    KorvListRow* m_theme = nullptr;
    ThemePicker* m_themePicker = nullptr;
    KorvListRow* m_installedCore = nullptr;
    QStackedWidget* m_coreTrailing = nullptr;
    KorvButton* m_coreButton = nullptr;
    ThinProgress* m_coreProgress = nullptr;
    KorvListRow* m_corePath = nullptr;
    KorvListRow* m_panelAddress = nullptr;
    KorvListRow* m_subscription = nullptr;
    KorvListRow* m_refresh = nullptr;
    KorvListRow* m_updateStatus = nullptr;
    QStackedWidget* m_updateTrailing = nullptr;
    ThinProgress* m_updateProgress = nullptr;
    KorvListRow* m_about = nullptr;
};
