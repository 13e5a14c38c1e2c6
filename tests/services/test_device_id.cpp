/*
 * Checks where the device identity comes from before and after the store is open. The tests depend
 * on their order: Qt Test runs the slots as declared, and the first one needs Storage::instance()
 * to be null, which no longer holds once the second has called Storage::init. The host name is
 * overridden throughout, so the results do not depend on the machine.
 */
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "run_task.h"
#include "services/device_id.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"

class TestDeviceId : public QObject
{
    Q_OBJECT

private slots:
    void beforeTheStoreOpens();
    void keptInTheStore();

private:
    // Removed from disk with the test object, so the store's folder lasts through the tests.
    QTemporaryDir m_dir;
};

void TestDeviceId::beforeTheStoreOpens()
{
    QVERIFY(!Storage::instance());
    DeviceIdentity::overrideHostName(QString());
    const QString id = DeviceIdentity::id();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(DeviceIdentity::id(), id);
    QCOMPARE(DeviceIdentity::name(), QStringLiteral("windows device"));

    DeviceIdentity::overrideHostName(QStringLiteral("desk-7"));
    // With no store to keep it, the id follows the host name: the same name gives the same id,
    // another name another one.
    QVERIFY(DeviceIdentity::id() != id);
    const auto headers = DeviceIdentity::headers();
    QCOMPARE(headers.size(), 3);
    QCOMPARE(headers[0], std::make_pair(QByteArray("X-Device-Id"), DeviceIdentity::id().toUtf8()));
    QCOMPARE(headers[1], std::make_pair(QByteArray("X-Device-Name"), QByteArray("desk-7")));
    QCOMPARE(headers[2], std::make_pair(QByteArray("X-Device-Platform"), QByteArray("windows")));
}

void TestDeviceId::keptInTheStore()
{
    const QString folder = m_dir.path();
    {
        // The inner scope closes the file, so its bytes are on disk before Storage::init is given
        // the folder.
        QFile file(QDir(folder).filePath(QStringLiteral("prefs.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"device_name":""})");
    }
    Storage* storage = korvtest::runTask(Storage::init({.folder = folder, .credentialService = "korvandish-test-id"}));
    DeviceIdentity::overrideHostName(QStringLiteral("desk-8"));
    const QString id = DeviceIdentity::id();
    QCOMPARE(DeviceIdentity::name(), QStringLiteral("desk-8")); // a stored empty name counts as none
    QCOMPARE(storage->deviceId(), id);
    QCOMPARE(storage->deviceName(), QStringLiteral("desk-8"));
    // Waits for the pending writes, since the store opened below reads the same folder.
    korvtest::runTask(storage->flush());

    // A later run: the store gives the same identity whatever the host is called now.
    DeviceIdentity::overrideHostName(QStringLiteral("renamed"));
    QCOMPARE(DeviceIdentity::id(), id);
    QCOMPARE(DeviceIdentity::name(), QStringLiteral("desk-8"));
    // A second store on the same folder has to find the id on disk; it is given another credential
    // service, so the id cannot hang on that name.
    const auto reopened = korvtest::runTask(Storage::open({.folder = folder, .credentialService = "x"}));
    QCOMPARE(reopened->deviceId(), id);
}

const korvtest::SuiteRegistration testDeviceIdSuite{"test_device_id", korvtest::run<TestDeviceId>};

#include "test_device_id.moc"
