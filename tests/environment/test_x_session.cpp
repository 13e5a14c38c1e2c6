#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"
#include "x_session.h"

// The display's programs, each put first on PATH behind a wrapper that ends with a complaint for its first
// starts and then runs the real program. Like openbox, the window manager and the tray complain on their standard
// output; the server's is its display number.
class TestXSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void earlyEnd_data();
    void earlyEnd();
    void lastClientLeaves();

private:
    void wrap(const QString& program, int failures);
    int starts(const QString& program) const;

    std::unique_ptr<QTemporaryDir> m_bin;
    QByteArray m_path;
};

void TestXSession::init()
{
    m_bin = std::make_unique<QTemporaryDir>();
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_bin->path()) + ':' + m_path);
}

void TestXSession::cleanup()
{
    qputenv("PATH", m_path);
    m_bin.reset();
}

void TestXSession::wrap(const QString& program, int failures)
{
    const QString real = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/bin")});
    QVERIFY2(!real.isEmpty(), qPrintable(program + QStringLiteral(" is not installed")));
    QFile script(m_bin->filePath(program));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "count=\"%1/%2.starts\"\n"
                                "n=$(($(cat \"$count\" 2>/dev/null || echo 0) + 1))\n"
                                "echo $n > \"$count\"\n"
                                "if [ $n -le %3 ]; then\n"
                                "  echo 'first words' >&2\n"
                                "  echo '%2: cannot reach the display' >%5\n"
                                "  exit 3\n"
                                "fi\n"
                                "exec %4 \"$@\"\n")
                     .arg(m_bin->path(), program, QString::number(failures), real,
                          program == QStringLiteral("Xvfb") ? QStringLiteral("&2") : QStringLiteral("&1"))
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

int TestXSession::starts(const QString& program) const
{
    QFile count(m_bin->filePath(program + QStringLiteral(".starts")));
    return count.open(QIODevice::ReadOnly) ? count.readAll().trimmed().toInt() : 0;
}

void TestXSession::earlyEnd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("failures");
    // What the session says of each early end.
    QTest::addColumn<QString>("ended");

    const QString openbox = QStringLiteral(
        "openbox ended before it took the display (exit code 3): first words | openbox: cannot reach the display");
    const QString xvfb = QStringLiteral(
        "Xvfb ended before it gave a display (exit code 3): first words | Xvfb: cannot reach the display");
    const QString trayer = QStringLiteral(
        "trayer ended before it showed its window (exit code 3): first words | trayer: cannot reach the display");
    QTest::newRow("server once") << QStringLiteral("Xvfb") << 1 << xvfb;
    QTest::newRow("server twice") << QStringLiteral("Xvfb") << 2 << xvfb;
    QTest::newRow("window manager once") << QStringLiteral("openbox") << 1 << openbox;
    QTest::newRow("window manager twice") << QStringLiteral("openbox") << 2 << openbox;
    QTest::newRow("tray once") << QStringLiteral("trayer") << 1 << trayer;
    QTest::newRow("tray twice") << QStringLiteral("trayer") << 2 << trayer;
}

void TestXSession::earlyEnd()
{
    QFETCH(QString, program);
    QFETCH(int, failures);
    QFETCH(QString, ended);
    wrap(program, failures);
    // The first end is a warning in the suite's output; only the second is the session's error.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(ended + QStringLiteral("; starting it once more")));
    const QString error = failures > 1 ? ended : QString();

    const bool tray = program == QStringLiteral("trayer");
    korvtest::XSession x({.windowManager = program == QStringLiteral("openbox")});
    if (tray) {
        QVERIFY2(x.error().isEmpty(), qPrintable(x.error()));
        const bool started = x.startTray();
        // On a loaded machine trayer may be slow: the session's own sentence says which way it failed.
        QVERIFY2(started == error.isEmpty(), qPrintable(x.error()));
    }
    QCOMPARE(x.error(), error);
    QCOMPARE(starts(program), 2);
}

// A server that started over when a tool's connection closed would drop a window manager still saying hello.
void TestXSession::lastClientLeaves()
{
    korvtest::XSession x({.windowManager = false});
    QVERIFY2(x.error().isEmpty(), qPrintable(x.error()));
    int code = -1;
    x.tool(QStringLiteral("xprop"),
           {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("KORV_MARK"), QStringLiteral("8s"),
            QStringLiteral("-set"), QStringLiteral("KORV_MARK"), QStringLiteral("kept")},
           &code);
    QCOMPARE(code, 0);
    QCOMPARE(x.tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("KORV_MARK")}),
             QStringLiteral("KORV_MARK(STRING) = \"kept\""));
}

const korvtest::SuiteRegistration testXSessionSuite{"test_x_session", korvtest::run<TestXSession>};

#include "test_x_session.moc"
