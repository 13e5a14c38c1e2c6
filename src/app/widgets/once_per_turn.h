#pragma once

#include <functional>

class QObject;

// Runs its work once on the next turn of the event loop, however often it is asked before then: a view that
// follows a state notifying many times in one turn rebuilds once. Held by the object whose work it runs, so a
// request still queued when that object goes is dropped with it.
class OncePerTurn
{
public:
    OncePerTurn(QObject* owner, std::function<void()> work);

    OncePerTurn(const OncePerTurn&) = delete;
    OncePerTurn& operator=(const OncePerTurn&) = delete;

    void request();

private:
    QObject* m_owner;
    std::function<void()> m_work;
    bool m_queued = false;
};
