#pragma once

#include <optional>

// The one reading of "animations off": Windows' "Animation effects" switch. Elsewhere the platform has no such
// switch and motion stays on. Views read it when a clock of theirs starts.
bool reducedMotion();

// Replaces the platform's answer (tests, the screenshot tool); nothing restores it.
void setReducedMotionOverride(std::optional<bool> reduced);
