#pragma once

// The floating tab bar's distance from the window's bottom edge: the bottom inset and 6 when there is one,
// else 14.
double tabBarBottom(double bottomInset = 0);

// The empty space pages keep below their content in the narrow layout (window width under 900), so the
// floating tab bar covers none of it: the bar's height, its distance from the bottom edge and a 10 px gap.
double mobileTabBarClearance(double bottomInset = 0);
