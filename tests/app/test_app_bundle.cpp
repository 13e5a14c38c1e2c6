// The test build's bundle as a user starts it, under a private X server with a window manager: the window comes
// at its size and place, a second start hands over, a close quits with 0, and a store that cannot open still
// shows a window that says why. Every exit is checked for 0: the bundle is sanitized, and a report changes it.
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"
#include "x_session.h"

using korvtest::XSession;

namespace {

const QString windowName = QStringLiteral("Korvandish — Secure VPN");
constexpr int startLimitMs = 60000;

} // namespace

class TestAppBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_x = std::make_unique<XSession>(XSession::Options{});
        QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
        QVERIFY(QFile::exists(program()));
        QVERIFY(QFile::exists(QDir(KORV_BUNDLE_DIR).filePath(QStringLiteral("data/libapp.so"))));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        m_processes.clear();
    }

    void opensAtItsSizeAndQuitsWithZero()
    {
        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());
        const QString info = m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        QVERIFY2(info.contains("Width: 1020") && info.contains("Height: 700"), qPrintable(info));
        // Centred on the 1920 × 1080 screen.
        QVERIFY2(info.contains("Absolute upper-left X:  450") && info.contains("Absolute upper-left Y:  190"),
                 qPrintable(info));

        m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
        QVERIFY(first.waitForFinished(startLimitMs));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().right(4000).constData());
    }

    void aSecondStartHandsOverAndEnds()
    {
        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());

        QProcess& second = start();
        QVERIFY(second.waitForFinished(startLimitMs));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().right(4000).constData());
        QCOMPARE(first.state(), QProcess::Running);
        // The second one mapped nothing of its own.
        QCOMPARE(windows().size(), 1);

        m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
        QVERIFY(first.waitForFinished(startLimitMs));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().right(4000).constData());
    }

    void aStoreThatCannotOpenStillShowsWhy()
    {
        // A plain file where the settings folder goes.
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral(".config")));
        QFile blocker(QDir(m_home->path()).filePath(QStringLiteral(".config/Korvandish")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess& first = start();
        const QString id = waitForWindow(first);
        QVERIFY(!id.isEmpty());
        m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
        QVERIFY(first.waitForFinished(startLimitMs));
        const QByteArray errors = first.readAllStandardError();
        QVERIFY2(first.exitCode() == 0, errors.right(4000).constData());
        QVERIFY2(errors.contains("start failed:"), errors.right(4000).constData());
    }

private:
    static QString program() { return QDir(KORV_BUNDLE_DIR).filePath(QStringLiteral("Korvandish")); }

    QProcess& start()
    {
        QProcessEnvironment environment = m_x->environment();
        const QDir home(m_home->path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(program(), {});
        process->waitForStarted(startLimitMs);
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    QStringList windows() const
    {
        const QString found = m_x->tool(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^") + windowName + "$"});
        return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The id of the program's window once it is viewable, or "" when it never came.
    QString waitForWindow(QProcess& process)
    {
        QString id;
        [[maybe_unused]] const bool settled =
            QTest::qWaitFor([&] { return process.state() != QProcess::Running || !windows().isEmpty(); }, startLimitMs);
        const QStringList found = windows();
        if (!found.isEmpty()) {
            id = found.first();
        } else {
            qWarning().noquote() << process.readAllStandardError().right(4000);
        }
        return id;
    }

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<QTemporaryDir> m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

int main(int argc, char** argv)
{
    return korvtest::run<TestAppBundle>(argc, argv);
}

#include "test_app_bundle.moc"
