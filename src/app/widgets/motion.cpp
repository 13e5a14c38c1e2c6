#include "widgets/motion.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

std::optional<bool>& reducedMotionOverride()
{
    static std::optional<bool> value;
    return value;
}

bool platformReducedMotion()
{
#ifdef Q_OS_WIN
    BOOL animate = TRUE;
    // A failed call leaves motion on.
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) {
        return false;
    }
    return !animate;
#else
    return false;
#endif
}

} // namespace

bool reducedMotion()
{
    if (const auto forced = reducedMotionOverride()) {
        return *forced;
    }
    return platformReducedMotion();
}

void setReducedMotionOverride(std::optional<bool> reduced)
{
    reducedMotionOverride() = reduced;
}
