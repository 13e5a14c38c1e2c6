#pragma once

#include <functional>

#include <QWidget>

class AppState;
class HomeBanner;
class HomeConnectButton;
class SimpleServerCard;
class SpeedTile;
class StateHeadline;
class TunnelOrb;
class UpdateBanner;
struct HostServices;

// The simple body of the Connect page: the account header, the update notice, one alert, the state words, the
// orb with the session time, the connect button and the server card, and with room the speed tiles (from an
// available height of 560) and the data allowance (from 660). `refresh` sets the state's values on the widgets
// it has; only a notice or section coming or going changes what exists.
class SimpleHome : public QWidget
{
    Q_OBJECT
public:
    SimpleHome(AppState& state, HostServices& host, std::function<void()> openLocations, QWidget* parent = nullptr);
    ~SimpleHome() override;

    void refresh();
    void setWide(bool wide);

    UpdateBanner* updateNotice() const { return m_update; }
    HomeBanner* banner() const { return m_banner; }
    StateHeadline* headline() const { return m_headline; }
    TunnelOrb* orb() const { return m_orb; }
    HomeConnectButton* connectButton() const { return m_button; }
    SimpleServerCard* serverCard() const { return m_card; }
    bool showsSpeedTiles() const;
    bool showsQuota() const;
    // The texts of the header, session clock and quota card, for tests.
    QString headerText() const;
    QString sessionText() const;
    // Where the time connected and its caption sit.
    QRect sessionRect() const;
    QString quotaText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Header;
    class Session;
    class QuotaCard;

    void place();
    void bannerPrimary();
    void bannerSecondary();
    void toggle();

    AppState& m_state;
    HostServices& m_host;
    std::function<void()> m_openLocations;
    bool m_wide = true;
    Header* m_header;
    UpdateBanner* m_update;
    HomeBanner* m_banner;
    StateHeadline* m_headline;
    TunnelOrb* m_orb;
    Session* m_session;
    HomeConnectButton* m_button;
    SimpleServerCard* m_card;
    SpeedTile* m_down;
    SpeedTile* m_up;
    QuotaCard* m_quota;
};
