#include "widgets/once_per_turn.h"

#include <QMetaObject>
#include <QObject>

OncePerTurn::OncePerTurn(QObject* owner, std::function<void()> work)
    : m_owner(owner)
    , m_work(std::move(work))
{ }

void OncePerTurn::request()
{
    if (m_queued) {
        return;
    }
    m_queued = true;
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            m_queued = false;
            m_work();
        },
        Qt::QueuedConnection);
}
