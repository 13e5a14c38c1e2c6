#include "credential_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace {

// The caller reads the job's result after the finished signal, so the job is deleted only later.
QCoro::Task<QKeychain::Job*> finish(QKeychain::Job* job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    co_return job;
}

} // namespace

QCoro::Task<CredentialStore::Entry> CredentialStore::read(const QString& key) const
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_await finish(job);
    switch (job->error()) {
    case QKeychain::NoError:
        co_return Entry{Entry::State::found, job->textData(), {}};
    case QKeychain::EntryNotFound:
        co_return Entry{Entry::State::notFound, {}, {}};
    default:
        co_return Entry{Entry::State::failed, {}, job->errorString()};
    }
}

QCoro::Task<std::optional<QString>> CredentialStore::write(const QString& key, const QString& value) const
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await finish(job);
    if (job->error() != QKeychain::NoError) {
        co_return job->errorString();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CredentialStore::remove(const QString& key) const
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await finish(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        co_return job->errorString();
    }
    co_return std::nullopt;
}
