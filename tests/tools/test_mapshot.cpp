#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"

class TestMapshot : public QObject
{
    Q_OBJECT

private slots:
    void writesThePictures()
    {
        QTemporaryDir folder;
        QProcess tool;
        tool.start(QStringLiteral(KORV_MAPSHOT), {folder.path()});
        QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 120000);
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        const QList<std::pair<QString, QSize>> pictures{
            {QStringLiteral("dark-1020-connected"), QSize(1020, 700)},
            {QStringLiteral("light-1020-connected"), QSize(1020, 700)},
            {QStringLiteral("dark-1920-connecting"), QSize(1920, 1080)},
            {QStringLiteral("light-1920-connecting"), QSize(1920, 1080)},
            {QStringLiteral("dark-1020-pacific"), QSize(1020, 700)},
            {QStringLiteral("light-1020-zoomed"), QSize(1020, 700)},
            {QStringLiteral("dark-1020-reduced-motion"), QSize(1020, 700)},
        };
        for (const auto& [name, size] : pictures) {
            const QImage image(folder.filePath(name + QStringLiteral(".png")));
            QCOMPARE(image.size(), size);
            // Not blank: land, sea, nodes and labels give many colours.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 7) {
                for (int x = 0; x < image.width(); x += 7) {
                    colours.insert(image.pixel(x, y));
                }
            }
            QVERIFY2(colours.size() > 20, qPrintable(name));
        }
    }
};

const korvtest::SuiteRegistration testMapshotSuite{"test_mapshot", korvtest::run<TestMapshot>};

#include "test_mapshot.moc"
