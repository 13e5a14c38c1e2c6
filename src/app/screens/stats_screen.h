#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "widgets/once_per_turn.h"

class AccountTabs;
class AppState;
class BandLegend;
class CoreLogView;
class ElidedLabel;
class ErrorBox;
class KorvListRow;
class QLabel;
class QScrollArea;
class QuotaBar;
class RatePair;
class StatGrid;
class StatusPill;
class ThroughputBand;

// "Session statistics": the live throughput with its 40-second history, ten facts of the tunnel, one panel per
// source (tabs when there are several) and the core log, free of secrets. Runs no timer: it follows the state,
// which notifies at least once a second while connected.
class StatsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StatsScreen(AppState& state, QWidget* parent = nullptr);
    ~StatsScreen() override;

    StatGrid* sessionGrid() const { return m_session; }
    StatGrid* detailsGrid() const { return m_details; }
    AccountTabs* tabs() const { return m_tabs; }
    CoreLogView* logView() const { return m_log; }
    StatusPill* livePill() const { return m_livePill; }
    // The source whose panel shows; "" without sources.
    const QString& shownSourceId() const { return m_shownId; }
    bool isLogExpanded() const { return m_logExpanded; }
    void setLogExpanded(bool expanded);
    void selectSource(const QString& id);
    QMargins pageMargins() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<> refresh(AppState& state);

    QWidget* buildLiveCard();
    QWidget* buildAccountSection();
    QWidget* buildLogCard();
    void scheduleSync();
    void sync();
    void syncLive();
    void syncSession();
    void syncAccounts();
    void syncLog();
    void applyMargins();
    void recolour();

    AppState& m_state;
    OncePerTurn m_syncTurn{this, [this] { sync(); }};
    QString m_selectedId;
    QString m_shownId;
    bool m_logExpanded = false;
    // The preferences said to be unreadable, once each while the page lives.
    QSet<QString> m_unreadable;
    // What the known secrets were built from: rebuilt only when the servers or sources change.
    size_t m_secretsKey = 0;
    bool m_secretsBuilt = false;

    QScrollArea* m_scroll = nullptr;
    QLabel* m_title = nullptr;
    StatusPill* m_livePill = nullptr;
    RatePair* m_rates = nullptr;
    ThroughputBand* m_band = nullptr;
    StatGrid* m_session = nullptr;
    QWidget* m_accounts = nullptr;
    QLabel* m_accountCaption = nullptr;
    QLabel* m_sourceCount = nullptr;
    AccountTabs* m_tabs = nullptr;
    ElidedLabel* m_panelLabel = nullptr;
    QLabel* m_panelSubline = nullptr;
    StatusPill* m_panelPill = nullptr;
    QuotaBar* m_quota = nullptr;
    ErrorBox* m_notice = nullptr;
    StatGrid* m_details = nullptr;
    KorvListRow* m_logRow = nullptr;
    QWidget* m_logBox = nullptr;
    CoreLogView* m_log = nullptr;
    QLabel* m_logEmpty = nullptr;
};
