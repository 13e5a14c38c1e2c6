#include "background_pool.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Above 0 is below normal; 10 leaves the UI thread about nine tenths of a shared core.
constexpr int backgroundNiceness = 10;

class LowPriorityPool : public QThreadPool
{
public:
    LowPriorityPool() { setThreadPriority(QThread::LowPriority); }
};

} // namespace

QThreadPool& BackgroundPool::instance()
{
    static LowPriorityPool pool;
    return pool;
}

void BackgroundPool::lowerThisThread()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        // Best effort: a thread left at normal priority only shares the core evenly, as before.
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), backgroundNiceness);
        lowered = true;
    }
#endif
}
