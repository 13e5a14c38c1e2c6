#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "base/atomic_file.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool runQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A tiny tmpfs, so a full or read-only disk is real and not simulated. Needs root, which CI has.
class TinyDisk
{
public:
    explicit TinyDisk(const QString& path)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = ::geteuid() == 0
            && runQuietly(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", path});
    }
    ~TinyDisk()
    {
        if (m_mounted) {
            runQuietly(QStringLiteral("umount"), {m_path});
        }
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() const { return runQuietly(QStringLiteral("mount"), {"-o", "remount,ro", m_path}); }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesPrivateFileInPrivateFolders();
    void replacesContentAndTightensMode();
    void keepsRequestedPermissions();
    void failsWhenAFileBlocksTheFolder();
    void keepsOldFileWhenDiskIsFull();
    void keepsOldFileWhenDiskIsReadOnly();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAtomicFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestAtomicFile::writesPrivateFileInPrivateFolders()
{
    const QString path = m_dir->filePath(QStringLiteral("a/b/prefs.json"));
    QCOMPARE(AtomicFile::write(path, "{}"), std::nullopt);
    QCOMPARE(readAll(path), QByteArray("{}"));
    QCOMPARE(QFile::permissions(path) & 0x7077, AtomicFile::privateFile);
    QCOMPARE(QFile::permissions(m_dir->filePath(QStringLiteral("a"))) & 0x7077, AtomicFile::privateFolder);
    QCOMPARE(QFile::permissions(m_dir->filePath(QStringLiteral("a/b"))) & 0x7077, AtomicFile::privateFolder);
}

void TestAtomicFile::replacesContentAndTightensMode()
{
    const QString path = m_dir->filePath(QStringLiteral("config.json"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older and longer content");
    old.close();
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    QCOMPARE(AtomicFile::write(path, "new"), std::nullopt);
    QCOMPARE(readAll(path), QByteArray("new"));
    QCOMPARE(QFile::permissions(path) & 0x7077, AtomicFile::privateFile);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
}

void TestAtomicFile::keepsRequestedPermissions()
{
    const QString path = m_dir->filePath(QStringLiteral("tool"));
    const auto executable = AtomicFile::privateFile | QFileDevice::ExeOwner;
    QCOMPARE(AtomicFile::write(path, "#!/bin/sh\n", executable), std::nullopt);
    QCOMPARE(QFile::permissions(path) & 0x7077, executable);
}

void TestAtomicFile::failsWhenAFileBlocksTheFolder()
{
    // Root ignores mode bits, so an unwritable place is made of a plain file where a folder must be.
    const QString blocker = m_dir->filePath(QStringLiteral("support"));
    QVERIFY(AtomicFile::write(blocker, "not a folder") == std::nullopt);
    const auto error = AtomicFile::write(m_dir->filePath(QStringLiteral("support/prefs.json")), "{}");
    QVERIFY(error);
    QVERIFY2(error->startsWith(QStringLiteral("The file ")) && error->endsWith('.'), qPrintable(*error));
    QCOMPARE(readAll(blocker), QByteArray("not a folder"));

    QVERIFY(AtomicFile::makeFolder(m_dir->filePath(QStringLiteral("support/core"))).has_value());
}

void TestAtomicFile::keepsOldFileWhenDiskIsFull()
{
    const TinyDisk disk(m_dir->filePath(QStringLiteral("disk")));
    if (!disk.mounted()) {
        QSKIP("needs root to mount a tiny tmpfs");
    }
    const QString path = m_dir->filePath(QStringLiteral("disk/prefs.json"));
    QCOMPARE(AtomicFile::write(path, "old"), std::nullopt);

    const auto error = AtomicFile::write(path, QByteArray(1 << 20, 'x'));
    QVERIFY(error);
    QCOMPARE(readAll(path), QByteArray("old"));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("disk"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{"prefs.json"});
}

void TestAtomicFile::keepsOldFileWhenDiskIsReadOnly()
{
    const TinyDisk disk(m_dir->filePath(QStringLiteral("disk")));
    if (!disk.mounted()) {
        QSKIP("needs root to mount a tiny tmpfs");
    }
    const QString path = m_dir->filePath(QStringLiteral("disk/prefs.json"));
    QCOMPARE(AtomicFile::write(path, "old"), std::nullopt);
    QVERIFY(disk.makeReadOnly());

    QVERIFY(AtomicFile::write(path, "new"));
    QCOMPARE(readAll(path), QByteArray("old"));
}

const korvtest::SuiteRegistration testAtomicFileSuite{"test_atomic_file", korvtest::run<TestAtomicFile>};

#include "test_atomic_file.moc"
