// The reference for the application's start (bench_app_start): what the toolkit alone costs to show a window as
// the runner makes it, one frameless 1020×700 widget filled with the theme's page background, shown at once.
// A close hides it, as the runner's loop outlives its hidden window.
#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "theme.h"

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    KorvTheme::setBrightness(Brightness::dark);

    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("Korvandish bare window"));
    window.setFixedSize(1020, 700);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, KorvColors::bg());
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    return QApplication::exec();
}
