// The suites run inside a private session bus with an unlocked gnome-keyring; this catches a broken set-up here
// rather than as a puzzling failure in a later suite.
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QTest>
#include <QUuid>

#include "run_task.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

struct Answer
{
    QKeychain::Error error;
    QString text;
};

QCoro::Task<Answer> finish(QKeychain::Job* job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job);
    Answer answer{job->error(), read ? read->textData() : job->errorString()};
    job->deleteLater();
    co_return answer;
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void writesReadsAndDeletes();
};

void TestCredentialStore::writesReadsAndDeletes()
{
    const QString service = QStringLiteral("korvandish-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("source/1/token");

    auto* write = new QKeychain::WritePasswordJob(service);
    write->setKey(key);
    write->setTextData(QStringLiteral("s3cret ünïcode"));
    const Answer written = korvtest::runTask(finish(write));
    QVERIFY2(written.error == QKeychain::NoError, qPrintable("keyring write failed: " + written.text));

    auto* read = new QKeychain::ReadPasswordJob(service);
    read->setKey(key);
    const Answer got = korvtest::runTask(finish(read));
    QCOMPARE(got.error, QKeychain::NoError);
    QCOMPARE(got.text, QStringLiteral("s3cret ünïcode"));

    auto* remove = new QKeychain::DeletePasswordJob(service);
    remove->setKey(key);
    QCOMPARE(korvtest::runTask(finish(remove)).error, QKeychain::NoError);

    auto* again = new QKeychain::ReadPasswordJob(service);
    again->setKey(key);
    QCOMPARE(korvtest::runTask(finish(again)).error, QKeychain::EntryNotFound);
}

const korvtest::SuiteRegistration testCredentialStoreSuite{"test_credential_store", korvtest::run<TestCredentialStore>};

#include "test_credential_store.moc"
