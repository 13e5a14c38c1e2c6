#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "services/app_entry.h"
#include "services/vpn/vpn_engine.h"
#include "widgets/common.h"

class KorvIconButton;
class GlyphView;
class KorvRowList;
class KorvSection;
class PageHeader;
class PromptField;
class Storage;

// "Split tunnelling": the split mode and the executables it applies to, picked from the applications running
// now or typed by name. Edits a copy of the preferences and writes it whole after every change.
class SplitTunnelScreen : public QWidget
{
    Q_OBJECT
public:
    SplitTunnelScreen(Storage& storage, std::function<void()> onChanged, TapAction onBack, QWidget* parent = nullptr);
    ~SplitTunnelScreen() override;

    SplitMode mode() const { return m_mode; }
    const QStringList& apps() const { return m_apps; }
    bool isLoading() const { return m_loading; }
    // The running applications the search lets through, in order.
    QList<AppEntry> visibleApps() const;
    bool isSelected(const QString& name) const;

    // Starts a scan of the running applications; the rescan button does the same.
    void loadRunning();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> scan(QPointer<SplitTunnelScreen> page);
    static QCoro::Task<> write(QPointer<SplitTunnelScreen> page, Storage& storage, SplitMode mode, QStringList apps,
                               std::function<void()> onChanged);
    static QCoro::Task<> addManually(QPointer<SplitTunnelScreen> page);

    void setMode(SplitMode mode);
    void toggle(const QString& name);
    void removeAt(int index);
    void append(const QString& name);
    void save();
    void filter();
    void sync();
    void appsChanged();

    Storage& m_storage;
    std::function<void()> m_onChanged;
    SplitMode m_mode;
    QStringList m_apps;
    QList<ElidedLine> m_appLines;
    QSet<QString> m_appKeys;
    QList<AppEntry> m_running;
    QStringList m_runningKeys;
    QList<ElidedLine> m_runningLines;
    QList<int> m_visible;
    bool m_loading = false;

    PageHeader* m_header = nullptr;
    KorvIconButton* m_rescan = nullptr;
    QWidget* m_spinner = nullptr;
    QList<GlyphView*> m_radios;
    KorvSection* m_selectedSection = nullptr;
    KorvRowList* m_selectedList = nullptr;
    KorvSection* m_addSection = nullptr;
    QWidget* m_searchBox = nullptr;
    PromptField* m_search = nullptr;
    KorvSection* m_runningSection = nullptr;
    KorvListRow* m_runningStatus = nullptr;
    KorvRowList* m_runningList = nullptr;
};
