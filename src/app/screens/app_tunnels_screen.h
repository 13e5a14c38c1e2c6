#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "models/app_binding.h"
#include "models/server_config.h"
#include "services/app_entry.h"
#include "widgets/common.h"
#include "widgets/once_per_turn.h"

class AppState;
class KorvRowList;
class KorvSection;
class PageNote;
class QLabel;
class KorvButton;

// "Per-app tunnels": app bindings, each sending one executable out through a location of its own. Changes go
// through the state, which stores them and reconnects a connected tunnel; the page follows the state's
// notifications. The bindings are one painted list, so thousands cost the rows shown.
class AppTunnelsScreen : public QWidget
{
    Q_OBJECT
public:
    AppTunnelsScreen(AppState& state, std::function<void()> onChanged, TapAction onBack, QWidget* parent = nullptr);
    ~AppTunnelsScreen() override;

    const QSet<QString>& selection() const { return m_selection; }
    const QList<AppEntry>& running() const { return m_running; }
    bool isLoading() const { return m_loading; }
    // The stored bindings as last synced, in stored order.
    const QList<AppBinding>& bindings() const { return m_bindings; }
    // The server of `binding`, when it is still listed.
    std::optional<ServerConfig> serverFor(const AppBinding& binding) const;

    // The trailing controls of a binding row in `rect`: change location, switch, remove.
    static QList<QRectF> controlRects(const QRectF& rect);

    void loadRunning();

signals:
    // A scan of the running applications started or ended.
    void scanChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> scan(QPointer<AppTunnelsScreen> page);
    static QCoro::Task<> addBinding(QPointer<AppTunnelsScreen> page);
    static QCoro::Task<> editBinding(QPointer<AppTunnelsScreen> page, AppBinding binding);
    static QCoro::Task<> change(QPointer<AppTunnelsScreen> page, QCoro::Task<> work, QStringList dropped);

    void queueSync();
    void sync();
    void changed();
    void tapRow(int index);
    void tapControl(int index, int control);
    void paintBinding(QPainter& painter, int index, const QRectF& rect, const QPainterPath& clip) const;
    void run(const QString& action, QCoro::Task<> work);

    AppState& m_state;
    std::function<void()> m_onChanged;
    QSet<QString> m_selection;
    QList<AppEntry> m_running;
    bool m_loading = false;
    OncePerTurn m_syncTurn{this, [this] { sync(); }};

    QList<AppBinding> m_bindings;
    QList<ElidedLine> m_titles;
    QList<ElidedLine> m_subtitles;
    QHash<QString, qsizetype> m_serverIndex;

    KorvButton* m_stopAll = nullptr;
    QWidget* m_empty = nullptr;
    KorvSection* m_section = nullptr;
    KorvRowList* m_list = nullptr;
    QWidget* m_selectionBar = nullptr;
    QLabel* m_selectionCount = nullptr;
    QWidget* m_bind = nullptr;
};
