#include <map>
#include <memory>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"

namespace {

struct Run
{
    QTemporaryDir folder;
    QProcess tool;
};

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT

private slots:
    // One run per pixel ratio, side by side; the cases below read their folders.
    void initTestCase()
    {
        for (const int ratio : {1, 2}) {
            auto run = std::make_unique<Run>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(ratio));
            run->tool.setProcessEnvironment(environment);
            run->tool.start(QStringLiteral(KORV_SCREENSHOTS), {run->folder.path()});
            m_runs[ratio] = std::move(run);
        }
        for (const auto& [ratio, run] : m_runs) {
            QTRY_COMPARE_WITH_TIMEOUT(run->tool.state(), QProcess::NotRunning, 240000);
            QCOMPARE(run->tool.exitStatus(), QProcess::NormalExit);
            QVERIFY2(run->tool.exitCode() == 0, run->tool.readAllStandardError().constData());
        }
    }

    void picturesHaveTheSizeOfTheirRatio_data()
    {
        QTest::addColumn<int>("ratio");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("logical");
        for (const int ratio : {1, 2}) {
            const auto row = [ratio](const char* name, QSize size) {
                QTest::addRow("%s-dpr%d", name, ratio) << ratio << QString::fromLatin1(name) << size;
            };
            row("switch-mid-slide-dark", {72, 55});
            row("button-mid-sheen-light", {368, 92});
            row("flagbox-jp-dark", {64, 54});
            row("titlebar-maximised-light", {1020, 40});
            row("orb-connected-dark", {526, 526});
            row("prompt-numeric-dark", {560, 420});
            row("toast-error-light", {560, 420});
        }
    }
    void picturesHaveTheSizeOfTheirRatio()
    {
        QFETCH(int, ratio);
        QFETCH(QString, name);
        QFETCH(QSize, logical);
        const QString file = m_runs.at(ratio)->folder.filePath(QStringLiteral("%1-dpr%2.png").arg(name).arg(ratio));
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.size(), logical * ratio);
        // Something is painted on the page.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 3, qPrintable(name));
    }

    // Both ratios write the same pictures, each in both brightnesses, none empty.
    void everyPictureComesInBothBrightnesses()
    {
        QSet<QString> names[3];
        for (const auto& [ratio, run] : m_runs) {
            const QDir folder(run->folder.path());
            const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files);
            QVERIFY(files.size() > 100);
            for (const QFileInfo& file : files) {
                QVERIFY2(file.size() > 0, qPrintable(file.fileName()));
                const QString suffix = QStringLiteral("-dpr%1.png").arg(ratio);
                QVERIFY2(file.fileName().endsWith(suffix), qPrintable(file.fileName()));
                names[ratio].insert(file.fileName().chopped(suffix.size()));
            }
        }
        QCOMPARE(names[1], names[2]);
        for (const QString& name : std::as_const(names[1])) {
            if (name.endsWith(QStringLiteral("-dark"))) {
                QVERIFY2(names[1].contains(name.chopped(4) + QStringLiteral("light")), qPrintable(name));
            }
        }
    }

private:
    std::map<int, std::unique_ptr<Run>> m_runs;
};

const korvtest::SuiteRegistration testScreenshotsSuite{"test_screenshots", korvtest::run<TestScreenshots>};

#include "test_screenshots.moc"
