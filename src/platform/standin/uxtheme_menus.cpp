// Records each call the real uxtheme would receive, so tests can count them.
#include "win32/uxtheme_menus.h"

#include "controls.h"

namespace {

std::vector<standin::UxthemeCall>& recorded()
{
    static std::vector<standin::UxthemeCall> calls;
    return calls;
}

} // namespace

namespace standin {

std::vector<UxthemeCall> uxthemeCalls()
{
    return recorded();
}

void clearUxthemeCalls()
{
    recorded().clear();
}

} // namespace standin

namespace win32 {

void setPreferredMenuMode(bool dark)
{
    recorded().push_back({.ordinal = 135, .argument = dark ? 2 : 3});
    recorded().push_back({.ordinal = 136, .argument = std::nullopt});
}

} // namespace win32
