#include "win_dark_menu.h"

#include <QApplication>

#include "theme.h"
#include "win32/uxtheme_menus.h"

void WinDarkMenu::apply(bool dark)
{
    if (s_applied == dark) {
        return;
    }
    s_applied = dark;
    win32::setPreferredMenuMode(dark);
    // uxtheme never reaches a QMenu, which Qt draws itself: menus take the theme's palette instead. Only the
    // class's, so the application palette still tells the system's brightness.
    // The colour getters read the process-wide brightness, which may not have moved yet.
    const Brightness current = KorvTheme::brightness();
    const Brightness wanted = dark ? Brightness::dark : Brightness::light;
    KorvTheme::setBrightness(wanted);
    const QPalette palette = buildKorvTheme(wanted).palette;
    KorvTheme::setBrightness(current);
    QApplication::setPalette(palette, "QMenu");
}
