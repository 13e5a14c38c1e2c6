#include "manual_timers.h"

#include <stdexcept>

namespace korvtest {

// Stops its own timer only: a newer timer of the kind may already have taken the slot.
class ManualTimers::ManualHandle : public TimerSource::Handle
{
public:
    ManualHandle(std::weak_ptr<Table> table, TimerKind kind, quint64 id)
        : m_table(std::move(table))
        , m_kind(kind)
        , m_id(id)
    { }
    ~ManualHandle() override
    {
        const std::shared_ptr<Table> table = m_table.lock();
        if (!table) {
            return;
        }
        const auto entry = table->running.find(m_kind);
        if (entry != table->running.end() && entry->second.id == m_id) {
            table->running.erase(entry);
        }
    }

private:
    std::weak_ptr<Table> m_table;
    TimerKind m_kind;
    quint64 m_id;
};

std::unique_ptr<TimerSource::Handle> ManualTimers::start(TimerKind kind, std::chrono::milliseconds interval, Tick tick)
{
    const quint64 id = ++m_table->lastId;
    m_table->running[kind] = Entry{id, interval, std::move(tick)};
    ++m_table->starts[kind];
    return std::make_unique<ManualHandle>(m_table, kind, id);
}

QCoro::Task<> ManualTimers::fire(TimerKind kind)
{
    const auto entry = m_table->running.find(kind);
    if (entry == m_table->running.end()) {
        throw std::logic_error("no timer of that kind runs");
    }
    // A copy: the tick may stop its own timer, which drops the stored one while it runs.
    const Tick tick = entry->second.tick;
    return tick();
}

bool ManualTimers::running(TimerKind kind) const
{
    return m_table->running.contains(kind);
}

std::chrono::milliseconds ManualTimers::interval(TimerKind kind) const
{
    const auto entry = m_table->running.find(kind);
    return entry == m_table->running.end() ? std::chrono::milliseconds{} : entry->second.interval;
}

int ManualTimers::starts(TimerKind kind) const
{
    const auto entry = m_table->starts.find(kind);
    return entry == m_table->starts.end() ? 0 : entry->second;
}

} // namespace korvtest
