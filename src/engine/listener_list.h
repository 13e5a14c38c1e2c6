#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QTimer>

// Listeners of a plug-in's events. Each event reaches them on a later turn of the event loop, through a copy
// of the list taken when it happened; a listener removed in the meantime is skipped.
template<typename Listener>
class ListenerList
{
public:
    // `context` ends pending deliveries when it is destroyed.
    explicit ListenerList(QObject* context)
        : m_context(context)
    { }

    void add(Listener* listener)
    {
        if (listener && !m_listeners.contains(listener)) {
            m_listeners.append(listener);
        }
    }
    void remove(Listener* listener) { m_listeners.removeAll(listener); }

    void notifyLater(std::function<void(Listener&)> event)
    {
        const QList<Listener*> snapshot = m_listeners;
        QTimer::singleShot(0, m_context, [this, snapshot, event = std::move(event)] {
            for (Listener* listener : snapshot) {
                if (m_listeners.contains(listener)) {
                    event(*listener);
                }
            }
        });
    }

private:
    QObject* m_context;
    QList<Listener*> m_listeners;
};
