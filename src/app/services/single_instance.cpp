#include "single_instance.h"

#include <memory>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStringDecoder>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/signal_wait.h"
#include "services/vpn/elevation.h"
#include "win32/pipe_peer.h"

namespace {

using namespace std::chrono_literals;

// The most a running instance of ours ever writes; more is not ours.
constexpr qsizetype answerCap = 64;
// Between attempts to reach an endpoint that is not there yet.
constexpr auto retryPause = 25ms;

std::function<void()> activation;
std::unique_ptr<QLockFile> heldLock;
QPointer<QLocalServer> server;

void unavailable(const QString& why)
{
    qWarning().noquote() << "single instance unavailable:" << why;
}

// Every event of the probe's socket, on an object the probe owns: QCoro resumes a signal's waiter through
// its sender, so a waiter on a sender that went first would never resume.
class ProbeEvents : public QObject
{
    Q_OBJECT

public:
    ProbeEvents()
        : socket(new QLocalSocket(this))
    {
        connect(socket, &QLocalSocket::connected, this, &ProbeEvents::changed);
        connect(socket, &QLocalSocket::readyRead, this, &ProbeEvents::changed);
        connect(socket, &QLocalSocket::disconnected, this, &ProbeEvents::changed);
        connect(socket, &QLocalSocket::errorOccurred, this, &ProbeEvents::changed);
        connect(socket, &QLocalSocket::stateChanged, this, &ProbeEvents::changed);
    }

    QLocalSocket* const socket;

signals:
    void changed();
};

std::chrono::milliseconds remainingOf(const QDeadlineTimer& deadline)
{
    return std::max(0ms, std::chrono::milliseconds(deadline.remainingTime()));
}

// Waits for the socket's next event, or the time given; nothing more.
QCoro::Task<> nextEvent(ProbeEvents* events, std::chrono::milliseconds limit)
{
    co_await nextSignal(events, &ProbeEvents::changed, limit);
}

bool retryable(QLocalSocket::LocalSocketError error)
{
    // The holder may have taken the lock and not be listening yet.
    return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
}

void answer(QLocalSocket* peer)
{
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    peer->write(SingleInstance::greeting);
    peer->disconnectFromServer();
    if (peer->state() == QLocalSocket::UnconnectedState) {
        peer->deleteLater();
    }
    if (activation) {
        activation();
    }
}

std::optional<QString> listen()
{
    const QString name = SingleInstance::endpointName();
    // Only the lock's holder may clear the endpoint: a crashed run's socket would refuse every start.
    QLocalServer::removeServer(name);
    auto* listener = new QLocalServer(QCoreApplication::instance());
    listener->setSocketOptions(QLocalServer::UserAccessOption);
    if (!listener->listen(name)) {
        const QString why = QStringLiteral("The endpoint %1 cannot be opened: %2.")
                                .arg(QDir::toNativeSeparators(name), listener->errorString());
        delete listener;
        return why;
    }
    QObject::connect(listener, &QLocalServer::newConnection, listener, [listener] {
        while (QLocalSocket* peer = listener->nextPendingConnection()) {
            answer(peer);
        }
    });
    server = listener;
    return std::nullopt;
}

void hold(std::unique_ptr<QLockFile> lock)
{
    heldLock = std::move(lock);
    if (const auto failure = listen()) {
        // This instance still holds the lock; later starts cannot reach it and run on their own.
        unavailable(*failure);
    }
}

std::unique_ptr<QLockFile> newLock()
{
    auto lock = std::make_unique<QLockFile>(SingleInstance::lockFilePath());
    // Only a holder that is gone frees the lock (Qt checks its pid and name), never the lock's age.
    lock->setStaleLockTime(0);
    return lock;
}

std::optional<QString> lockFailure(const QLockFile& lock)
{
    switch (lock.error()) {
    case QLockFile::NoError:
    case QLockFile::LockFailedError:
        return std::nullopt;
    case QLockFile::PermissionError:
        return QStringLiteral("The lock file %1 cannot be created.")
            .arg(QDir::toNativeSeparators(SingleInstance::lockFilePath()));
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("The lock file %1 cannot be written.")
        .arg(QDir::toNativeSeparators(SingleInstance::lockFilePath()));
}

// Nothing when the instance holding `lock` answered as ours; else why not.
QCoro::Task<std::optional<QString>> probe(const QLockFile& lock, SingleInstanceOptions options)
{
    const auto events = std::make_unique<ProbeEvents>();
    QLocalSocket* const socket = events->socket;
    const QString name = SingleInstance::endpointName();
    const QDeadlineTimer connectDeadline(options.connectLimit);
    std::optional<QString> refusal;
    while (socket->state() != QLocalSocket::ConnectedState) {
        socket->connectToServer(name, QIODevice::ReadOnly);
        while (socket->state() == QLocalSocket::ConnectingState && !connectDeadline.hasExpired()) {
            const auto limit = remainingOf(connectDeadline);
            co_await nextEvent(events.get(), limit);
        }
        if (socket->state() == QLocalSocket::ConnectedState) {
            continue;
        }
        const QLocalSocket::LocalSocketError error = socket->error();
        socket->abort();
        if (!retryable(error) || connectDeadline.hasExpired()) {
            refusal = QStringLiteral("The running instance did not answer at %1.").arg(QDir::toNativeSeparators(name));
            co_return refusal;
        }
        const auto pause = std::min<std::chrono::milliseconds>(retryPause, remainingOf(connectDeadline));
        co_await nextEvent(events.get(), pause);
    }

    // Only the process that holds the lock speaks for the running instance.
    qint64 holder = 0;
    QString host;
    QString application;
    const bool known = lock.getLockInfo(&holder, &host, &application);
    const auto peer = win32::endpointServerProcessId(static_cast<std::intptr_t>(socket->socketDescriptor()));
    if (!known || !peer || *peer != holder) {
        refusal = QStringLiteral("Another program answers at %1.").arg(QDir::toNativeSeparators(name));
        co_return refusal;
    }

    QByteArray received;
    const QDeadlineTimer readDeadline(options.readLimit);
    while (true) {
        received += socket->read(answerCap + 1 - received.size());
        if (received.size() > answerCap) {
            refusal = QStringLiteral("The running instance answered with too much.");
            co_return refusal;
        }
        if (socket->state() == QLocalSocket::UnconnectedState && socket->bytesAvailable() == 0) {
            break;
        }
        if (readDeadline.hasExpired()) {
            refusal = QStringLiteral("The running instance did not answer in time.");
            co_return refusal;
        }
        const auto limit = remainingOf(readDeadline);
        co_await nextEvent(events.get(), limit);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(received);
    if (decoder.hasError() || text.trimmed() != QLatin1String(SingleInstance::greeting)) {
        refusal = QStringLiteral("The running instance gave an answer that is not ours.");
        co_return refusal;
    }
    co_return std::nullopt;
}

} // namespace

QString SingleInstance::lockFilePath()
{
    return QDir(AppPaths::appDataDir()).filePath(QStringLiteral("instance.lock"));
}

QString SingleInstance::endpointName()
{
#ifdef Q_OS_WIN
    // Pipes share one machine-wide namespace: name each user's after their own folder.
    const QByteArray folder = QDir::toNativeSeparators(QDir(AppPaths::appDataDir()).absolutePath()).toLower().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("korvandish-") + QString::fromLatin1(digest);
#else
    return QDir(AppPaths::appDataDir()).filePath(QStringLiteral("instance.sock"));
#endif
}

void SingleInstance::setOptions(SingleInstanceOptions options)
{
    s_options = options;
}

QCoro::Task<bool> SingleInstance::claim(const std::function<void()>& onActivation)
{
    activation = onActivation;
    if (heldLock) {
        co_return true;
    }
    if (const auto failure = AtomicFile::makeFolder(AppPaths::appDataDir())) {
        unavailable(*failure);
        co_return true;
    }
    auto lock = newLock();
    if (lock->tryLock(0)) {
        hold(std::move(lock));
        co_return true;
    }
    if (const auto failure = lockFailure(*lock)) {
        unavailable(*failure);
        co_return true;
    }
    const SingleInstanceOptions options = s_options;
    const std::optional<QString> refusal = co_await probe(*lock, options);
    if (!refusal) {
        co_return false;
    }
    // Qt takes the native lock before it deletes, so a live holder keeps its file; a garbage one would
    // otherwise block every start.
    lock->removeStaleLockFile();
    if (lock->tryLock(0)) {
        hold(std::move(lock));
        co_return true;
    }
    unavailable(*refusal);
    co_return true;
}

bool SingleInstance::primary()
{
    return heldLock && heldLock->isLocked();
}

void SingleInstance::release()
{
    if (server) {
        server->close();
        delete server.data();
    }
    if (heldLock) {
        heldLock->unlock();
        heldLock.reset();
    }
}

bool SingleInstance::reclaim()
{
    if (primary()) {
        return true;
    }
    if (const auto failure = AtomicFile::makeFolder(AppPaths::appDataDir())) {
        unavailable(*failure);
        return false;
    }
    auto lock = newLock();
    if (!lock->tryLock(0)) {
        return false;
    }
    hold(std::move(lock));
    return true;
}

QCoro::Task<bool> SingleInstance::relaunchElevated()
{
    // The elevated copy must find the guard free, or it would hand over to this one and end.
    release();
    const bool accepted = co_await Elevation::relaunchElevated();
    if (!accepted) {
        reclaim();
    }
    co_return accepted;
}

#include "single_instance.moc"
