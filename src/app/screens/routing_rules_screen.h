#pragma once

#include <array>
#include <functional>

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "screens/settings_pages.h"
#include "widgets/common.h"

class KorvRowList;
class PageHeader;
class Storage;

// "Domain & IP rules": entries that always pass through the tunnel and entries that never do. Edits a copy of
// the two lists and writes both whole after every change.
class RoutingRulesScreen : public QWidget
{
    Q_OBJECT
public:
    RoutingRulesScreen(Storage& storage, std::function<void()> onChanged, TapAction onBack, QWidget* parent = nullptr);
    ~RoutingRulesScreen() override;

    const QStringList& tunnelRules() const { return m_lists[0].entries; }
    const QStringList& bypassRules() const { return m_lists[1].entries; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct RuleList
    {
        QString title;
        QString hint;
        ColourRole colour = nullptr;
        QStringList entries;
        QList<ElidedLine> lines;
        KorvRowList* list = nullptr;
        KorvListRow* empty = nullptr;
    };

    static QCoro::Task<> promptAdd(QPointer<RoutingRulesScreen> page, int which);
    static QCoro::Task<> write(QPointer<RoutingRulesScreen> page, Storage& storage, QStringList tunnel,
                               QStringList bypass, std::function<void()> onChanged);

    QWidget* buildList(int which);
    void add(int which, const QString& text);
    void removeAt(int which, int index);
    void save();
    void sync();

    Storage& m_storage;
    std::function<void()> m_onChanged;
    std::array<RuleList, 2> m_lists;
    PageHeader* m_header = nullptr;
};
