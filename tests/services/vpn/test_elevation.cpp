/*
 * Exercises the elevation check and the relaunch through a helper program. The forced answer and
 * the helper path outlive a single test, so cleanup(), which Qt Test calls after each test
 * function, puts both back and the tests stay independent of their order.
 */
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "run_task.h"
#include "services/vpn/elevation.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"

class TestElevation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        Elevation::overrideElevated(std::nullopt);
        standin::setElevationHelper("/usr/bin/pkexec");
    }

    void overrideWins()
    {
        // With no override in force the result has to agree with the effective user, so this holds
        // for root too.
        QCOMPARE(Elevation::isElevated(), ::geteuid() == 0);
        Elevation::overrideElevated(false);
        QVERIFY(!Elevation::isElevated());
        Elevation::overrideElevated(true);
        QVERIFY(Elevation::isElevated());
    }

    void missingHelperIsDeclined()
    {
        standin::setElevationHelper("/nonexistent/pkexec");
        QVERIFY(!korvtest::runTask(Elevation::relaunchElevated()));
    }

    void relaunchStartsTheOwnExecutable()
    {
        // A helper that notes what it was asked to start, in place of pkexec.
        QTemporaryDir folder;
        const QString helper = folder.filePath("pkexec");
        const QString note = folder.filePath("asked");
        QFile script(helper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Written as .part and then renamed, so the note never exists under its final name half
        // written.
        script.write("#!/bin/sh\necho \"$@\" > \"" + note.toUtf8() + ".part\" && mv \"" + note.toUtf8() + ".part\" \""
                     + note.toUtf8() + "\"\n");
        // Linux refuses to execute a file still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        standin::setElevationHelper(helper.toStdString());

        QVERIFY(korvtest::runTask(Elevation::relaunchElevated()));
        // The helper may still be running when the task ends, so poll.
        QTRY_VERIFY(QFile::exists(note));
        QFile asked(note);
        QVERIFY(asked.open(QIODevice::ReadOnly));
        QCOMPARE(asked.readAll().trimmed(), QCoreApplication::applicationFilePath().toUtf8());
    }
};

const korvtest::SuiteRegistration testElevationSuite{"test_elevation", korvtest::run<TestElevation>};

#include "test_elevation.moc"
