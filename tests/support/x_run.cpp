// korv_x_run [--tray] -- <suite> [arguments…]
// Runs a suite on a private X server with a window manager (openbox) and, with --tray, a notification area
// (trayer); the suite sees KORV_X_TRAY=1 or 0. Ends with the suite's exit code, or 1 when the display or the
// suite could not start.
#include <cstdio>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "x_session.h"

namespace {

int fail(const QString& sentence)
{
    std::fprintf(stderr, "korv_x_run: %s\n", qPrintable(sentence));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (separator < 0 || separator + 1 >= arguments.size()) {
        return fail(QStringLiteral("usage: korv_x_run [--tray] -- <suite> [arguments…]"));
    }
    const QStringList options = arguments.mid(0, separator);
    const bool tray = options.contains(QStringLiteral("--tray"));
    for (const QString& option : options) {
        if (option != QLatin1String("--tray")) {
            return fail(QStringLiteral("unknown option %1").arg(option));
        }
    }
    const QString suite = arguments[separator + 1];
    const QStringList suiteArguments = arguments.mid(separator + 2);

    korvtest::XSession session({.windowManager = true});
    if (!session.error().isEmpty()) {
        return fail(session.error());
    }
    if (tray && !session.startTray()) {
        return fail(session.error());
    }
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("KORV_X_TRAY"), tray ? QStringLiteral("1") : QStringLiteral("0"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.start(suite, suiteArguments);
    if (!child.waitForStarted(30000)) {
        return fail(QStringLiteral("%1 did not start: %2").arg(suite, child.errorString()));
    }
    // A test tool: nothing else runs on this loop while the suite does.
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit) {
        return fail(QStringLiteral("%1 crashed").arg(suite));
    }
    return child.exitCode();
}
