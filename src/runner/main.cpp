#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>

#include "command_line.h"
#include "engine_project.h"
#include "engine_window.h"

int main(int argc, char** argv)
{
    // Copied before QApplication takes its own options ("-style …") out of argv.
    const QStringList arguments = commandLineArguments(argc, argv);
    // The application's text sizes assume 96 dots per inch.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication application(argc, argv);
    // Hiding the window to the tray must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);

    // Beside the executable, never the working folder: a shortcut's start folder must not pick the library.
    EngineProject project =
        EngineProject::fromFolder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data")));
    project.setArguments(arguments);

    auto window = std::make_unique<EngineWindow>(project);
    if (!window->open(QStringLiteral("Korvandish"), QPoint(10, 10), QSize(1280, 720))) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(window->error()));
        return 1;
    }
    window->setQuitWhenClosed(true);
    const int code = QApplication::exec();
    window.reset();
    return code;
}
