#pragma once

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "models/location_source.h"
#include "screens/source_list.h"
#include "widgets/once_per_turn.h"

class AppState;
class KorvIconButton;
class KorvSpinner;
class QLabel;

// "Accounts & sources": every source as a card (pinned first), three ways to add one, one-by-one and
// several-at-once changes through the state. Keeps only its selection and the sources refreshing one by one.
class SourcesScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SourcesScreen(AppState& state, QWidget* parent = nullptr);
    ~SourcesScreen() override;

    // In the order selected.
    const QStringList& selectedIds() const { return m_selectedIds; }
    bool isSelecting() const { return !m_selectedIds.isEmpty(); }
    const QSet<QString>& refreshingIds() const { return m_refreshingIds; }
    SourceList* list() const { return m_list; }
    // The line under the title.
    QString summary() const;
    // The open menu of a card, if any.
    QMenu* menu() const { return m_menu; }
    // The side, top and bottom margins for the window's width.
    QMargins pageMargins() const;

    void toggle(const QString& id);
    void openMenu(const QString& id, QPoint global);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<> refreshAll(AppState& state);
    static QCoro::Task<> refreshOne(QPointer<SourcesScreen> page, AppState& state, QString id);
    static QCoro::Task<> setEnabled(AppState& state, QString id, bool enabled);
    static QCoro::Task<> setPinned(AppState& state, QString id, bool pinned);
    static QCoro::Task<> rename(QPointer<SourcesScreen> page, AppState& state, QString id, QString label,
                                QString shown);
    static QCoro::Task<> confirmRemove(QPointer<SourcesScreen> page, AppState& state, QStringList ids,
                                       QString description);

    void startRefresh(const QString& id);
    void startRemove(const QStringList& ids, const QString& description);
    SourceCardLook lookOf(const QString& id) const;
    const LocationSource* sourceOf(const QString& id) const;
    void scheduleSync();
    void sync();
    void syncSelection();
    void applyMargins();
    void recolour();

    AppState& m_state;
    OncePerTurn m_syncTurn{this, [this] { sync(); }};
    QStringList m_selectedIds;
    QSet<QString> m_refreshingIds;
    // The sources of the last sync, and each one's place by id: a card in view finds its source without a walk
    // through them all, and a sync copies no source twice.
    QList<LocationSource> m_sources;
    QHash<QString, qsizetype> m_sourceIndex;

    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    KorvIconButton* m_refresh = nullptr;
    KorvSpinner* m_refreshSpinner = nullptr;
    SourceList* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_selectionBar = nullptr;
    QLabel* m_selectedCount = nullptr;
    QPointer<QMenu> m_menu;
};
