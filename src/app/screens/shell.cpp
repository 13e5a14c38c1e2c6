#include "screens/shell.h"

namespace {

constexpr double tabBarHeight = 62;
constexpr double tabBarGap = 10;

} // namespace

double tabBarBottom(double bottomInset)
{
    return bottomInset > 0 ? bottomInset + 6 : 14;
}

double mobileTabBarClearance(double bottomInset)
{
    return tabBarHeight + tabBarBottom(bottomInset) + tabBarGap;
}
