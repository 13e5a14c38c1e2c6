/*
 * Finds, downloads, verifies and adopts the sing-box executable. download() joins or starts the
 * one shared job; runDownload() looks up a version and its SHA-256, then tries each source through
 * install(), which fetches, compares the checksum and unpacks. A source's failure travels as
 * AttemptFailure and moves on to the next source, while the final outcome is stored in the job for
 * all its waiters. The options, the cached architecture and the current job are static state used
 * without locks here; only unpacking and file copying are handed to worker threads.
 */
#include "core_manager.h"

#include <exception>
#include <stdexcept>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtConcurrent>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "services/command_runner.h"
#include "services/http_client.h"
#include "services/http_exchange.h"
#include "services/vpn/core_archive.h"
#include "services/vpn/core_download_exception.h"

// One download in flight, shared by every caller that asked for it meanwhile.
class CoreDownloadJob : public QObject
{
    Q_OBJECT

public:
    // Passes one progress step to all callers sharing the job, skipping those that gave an empty
    // function.
    void report(double fraction, const QString& status) const
    {
        for (const CoreManager::Progress& listener : listeners) {
            if (listener) {
                listener(fraction, status);
            }
        }
    }

    QList<CoreManager::Progress> listeners;
    // Set once a source has been installed; still empty after the last source means they all
    // failed.
    std::optional<QString> path;
    // Holds whatever ended the job, so that each waiter can rethrow it.
    std::exception_ptr error;
    // Lets a caller see that the job has ended without relying on the signal, which is not
    // repeated.
    bool done = false;

signals:
    void settled();
};

namespace {

// The failure of one download source; its text becomes the attempt's reason.
struct AttemptFailure
{
    QString reason;
};

// Turns a transport failure into the short reason that follows a host name in the attempts list.
// Both time-out kinds share one text, and a rejection passes on the sentence that the body sink
// returned.
QString reasonOf(const HttpFailure& failure)
{
    switch (failure.kind()) {
    case HttpFailure::Kind::headTimeout:
    case HttpFailure::Kind::totalTimeout:
        return QStringLiteral("timed out");
    case HttpFailure::Kind::stalled:
        return QStringLiteral("download stalled");
    case HttpFailure::Kind::tooLarge:
        return QStringLiteral("response too large");
    case HttpFailure::Kind::rejected:
        return failure.message();
    default: {
        // Never Qt's own text: it carries the whole URL.
        QString phrase = failure.phrase();
        // Indexing an empty phrase would be out of range. The lower-case start lets the phrase
        // continue a line after the dash.
        if (!phrase.isEmpty()) {
            phrase[0] = phrase[0].toLower();
        }
        return phrase;
    }
    }
}

} // namespace

void CoreManager::setOptions(CoreManagerOptions options)
{
    s_options = std::move(options);
}

// Creates the defaults on first use, so setOptions() is optional. The reference points into static
// state that a later setOptions() overwrites.
const CoreManagerOptions& CoreManager::options()
{
    if (!s_options) {
        s_options.emplace();
    }
    return *s_options;
}

// The name used in asset files. A configured value wins; otherwise Qt's "winnt" becomes "windows"
// and other kernel names, such as "linux", pass unchanged.
QString CoreManager::system()
{
    if (!options().system.isEmpty()) {
        return options().system;
    }
    const QString kernel = QSysInfo::kernelType();
    return kernel == QLatin1String("winnt") ? QStringLiteral("windows") : kernel;
}

bool CoreManager::windowsAssets()
{
    return system() == QLatin1String("windows");
}

// Either text may name the machine, in any letter case: "AMD64" with "ARM64" gives "arm64", while
// "x86_64" with an empty second text gives "amd64", the answer for everything that lacks "arm64".
QString CoreManager::archFrom(const QString& first, const QString& second)
{
    return (first + QLatin1Char(' ') + second).toLower().contains(QLatin1String("arm64")) ? QStringLiteral("arm64")
                                                                                          : QStringLiteral("amd64");
}

QString CoreManager::arch()
{
    if (!options().arch.isEmpty()) {
        return options().arch;
    }
    // Detected once and kept. The configured value is tested before this, so it is never cached
    // and a later change to it takes effect.
    if (!s_arch) {
#ifdef Q_OS_WIN
        // Windows sets the first variable only for a 32-bit process on a 64-bit system, where the
        // second describes the emulated processor instead of the real one.
        s_arch =
            archFrom(qEnvironmentVariable("PROCESSOR_ARCHITEW6432"), qEnvironmentVariable("PROCESSOR_ARCHITECTURE"));
#else
        s_arch = archFrom(QSysInfo::currentCpuArchitecture(), QString());
#endif
    }
    return *s_arch;
}

QString CoreManager::exeName()
{
    return windowsAssets() ? QStringLiteral("sing-box.exe") : QStringLiteral("sing-box");
}

// These must equal the archive's base names exactly, including case, because CoreArchive compares
// them as they are. The list must also contain exeName(), or extraction could never report an
// executable.
QStringList CoreManager::wanted()
{
    return windowsAssets() ? QStringList{QStringLiteral("sing-box.exe"), QStringLiteral("libcronet.dll")}
                           : QStringList{QStringLiteral("sing-box")};
}

// The version to fall back on when the latest release cannot be looked up.
QString CoreManager::pinnedVersion(CoreKind kind)
{
    return kind == CoreKind::singbox ? QStringLiteral("1.13.18") : QStringLiteral("25.3.6");
}

// Builds names such as "sing-box-1.13.18-windows-amd64.zip" or
// "sing-box-1.13.18-linux-arm64.tar.gz". The version comes without the leading "v" that tags
// carry. install() picks the archive format from the ending, so the two must change together.
QString CoreManager::assetName(const QString& version)
{
    if (windowsAssets()) {
        return QStringLiteral("sing-box-%1-windows-%2.zip").arg(version, arch());
    }
    return QStringLiteral("sing-box-%1-%2-%3.tar.gz").arg(version, system(), arch());
}

// Also creates the folder, even when the caller only wants to look inside it, as resolve() does.
QString CoreManager::coreDir()
{
    const QString folder =
        options().coreFolder.isEmpty() ? AppPaths::supportPath(QStringLiteral("core")) : options().coreFolder;
    AtomicFile::makeFolder(folder); // a missing folder shows up when a file is written into it
    return QDir::toNativeSeparators(folder);
}

// The order is the order of the attempts: the release host first, then the mirrors as configured.
// A mirror address is its prefix directly followed by the complete release address, so the prefix
// must bring its own closing slash if the mirror needs one.
QList<QUrl> CoreManager::urls(const QString& version, const QString& asset)
{
    const QString release = options().releaseHost.toString(QUrl::StripTrailingSlash) + QLatin1Char('/')
        + options().repository + QStringLiteral("/releases/download/v") + version + QLatin1Char('/') + asset;
    QList<QUrl> result{QUrl(release)};
    for (const QString& prefix : options().mirrorPrefixes) {
        result.append(QUrl(prefix + release));
    }
    return result;
}

// Looks in four places and stops at the first hit: the custom path, the program's folder, the core
// folder, then PATH. Gives nullopt when none has the file.
QCoro::Task<std::optional<QString>> CoreManager::resolve(QString customPath)
{
    // A custom path that is blank or no longer a file is passed over silently, and the search
    // continues.
    if (!customPath.trimmed().isEmpty() && QFileInfo(customPath).isFile()) {
        co_return customPath;
    }
    const QString programFolder =
        options().programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : options().programFolder;
    for (const QString& folder : {programFolder, coreDir()}) {
        const QString candidate = QDir::toNativeSeparators(QDir(folder).filePath(exeName()));
        if (QFileInfo(candidate).isFile()) {
            co_return candidate;
        }
    }
    // A bare pattern makes `where` search the working folder before PATH, so a file planted there would run
    // (elevated, in VPN mode): bind the pattern to PATH.
    const QString where = CommandRunner::windowsCommand(WindowsCommand::where);
    const QStringList arguments{QStringLiteral("$PATH:") + exeName()};
    const CommandResult found = co_await CommandRunner::run(where, arguments);
    const std::optional<QString> output = found.succeeded() ? found.outputText() : std::nullopt;
    if (output) {
        // `where` prints one match per line in search order, so the first line is the one PATH
        // prefers; trimming also removes the carriage return.
        const QString first = output->section(QLatin1Char('\n'), 0, 0).trimmed();
        const QFileInfo file(first);
        // The output is accepted only as an absolute path to an existing file, so other text
        // printed by the command is not returned as a program.
        if (!first.isEmpty() && file.isAbsolute() && file.isFile()) {
            co_return first;
        }
    }
    co_return std::nullopt;
}

// Gives the first non-blank line that the core prints for "version", or an empty string when the
// run did not complete, the output is not valid UTF-8 or nothing was printed.
QCoro::Task<QString> CoreManager::version(QString executable)
{
    // The runner never looks a bare name up on PATH; a relative custom path means the working folder.
    const QString program = QFileInfo(executable).absoluteFilePath();
    const QStringList arguments{QStringLiteral("version")};
    // On time-out the runner kills the core and reaps it.
    const CommandResult result = co_await CommandRunner::run(program, arguments, options().versionTimeout);
    if (!result.completed()) {
        co_return QString();
    }
    // The core writes UTF-8 whatever the console's code page.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, when its result is assigned to a QString. With `auto` here,
    // hasError() below would be asked before anything had been decoded.
    const QString text = decoder.decode(result.standardOutput);
    if (decoder.hasError()) {
        co_return QString();
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            co_return line.trimmed();
        }
    }
    co_return QString();
}

// Asks the release API for one release. HTTP failures are returned as text in `failure` instead of
// thrown, so runDownload() can go on to its second look-up.
QCoro::Task<CoreManager::LookUp> CoreManager::lookUp(QString resourcePath)
{
    // A plain client: the core's sources are never asked through the tunnel's proxy.
    HttpClient client;
    QNetworkRequest request(QUrl(options().apiHost.toString(QUrl::StripTrailingSlash) + resourcePath));
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("KorvClient"));
    request.setMaximumRedirectsAllowed(5);
    const HttpLimits limits{.total = options().apiTimeout, .maxBody = options().maxApiBytes};
    QCoro::Task<HttpAnswer> sending = HttpExchange::send(&client, request, "GET", std::nullopt, limits);
    try {
        const HttpAnswer answer = co_await std::move(sending);
        if (answer.status != 200) {
            // A 403 alone may have other causes; only a remaining quota of "0" makes it, or a 429,
            // a rate limit in the message.
            const bool limited = (answer.status == 403 || answer.status == 429)
                && answer.header("x-ratelimit-remaining").trimmed() == "0";
            co_return LookUp{.release = std::nullopt,
                             .failure = limited ? QStringLiteral("rate limit reached (HTTP %1)").arg(answer.status)
                                                : QStringLiteral("HTTP %1").arg(answer.status)};
        }
        // assetName is handed over as a function because the version is known only once the answer
        // has been parsed.
        std::optional<CoreRelease> release = CoreRelease::fromJson(answer.body, &CoreManager::assetName);
        if (!release) {
            co_return LookUp{.release = std::nullopt, .failure = QStringLiteral("the answer is not a release")};
        }
        co_return LookUp{.release = std::move(release), .failure = {}};
    } catch (const HttpFailure& failure) {
        co_return LookUp{.release = std::nullopt, .failure = reasonOf(failure)};
    }
}

// Downloads one source into memory and hashes it on the way. Failures leave as AttemptFailure,
// which makes runDownload() try the next source. The callbacks capture locals by reference; these
// live in the coroutine's frame, which stays in place while it waits for the answer.
QCoro::Task<CoreManager::Fetched> CoreManager::fetch(QUrl url, std::function<void(double)> fraction)
{
    HttpClient client;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("KorvClient"));
    request.setMaximumRedirectsAllowed(5);

    qint64 announced = 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray body;
    const qint64 limit = options().maxArchiveBytes;
    HttpBodySink sink{
        .onHead = [&](const HttpAnswer& head) -> std::optional<QString> {
            if (head.status != 200) {
                return QStringLiteral("HTTP %1").arg(head.status);
            }
            // A missing or unreadable length becomes 0, which turns off both the progress reports
            // and the check for an early end.
            announced = head.header("Content-Length").toLongLong();
            // Refuses an oversized archive before its body is loaded and before memory is reserved
            // for it. A body without an announced length is still bounded by maxBody below.
            if (announced > limit) {
                return QStringLiteral("response too large");
            }
            body.reserve(announced);
            return std::nullopt;
        },
        .onPiece = [&](QByteArrayView piece) -> std::optional<QString> {
            hash.addData(piece);
            body.append(piece);
            if (announced > 0 && fraction) {
                // With 20 MB announced and 5 MB received this reports 0.25.
                fraction(static_cast<double>(body.size()) / static_cast<double>(announced));
            }
            return std::nullopt;
        },
    };
    const HttpLimits limits{.head = options().headTimeout,
                            .stall = options().idleTimeout,
                            .total = options().fetchTimeout,
                            .minRate = options().minFetchRate,
                            .maxBody = limit};
    QCoro::Task<HttpAnswer> sending = HttpExchange::send(&client, request, "GET", std::nullopt, limits, sink);
    try {
        co_await std::move(sending);
    } catch (const HttpFailure& failure) {
        throw AttemptFailure{reasonOf(failure)};
    }
    if (announced > 0 && body.size() != announced) {
        throw AttemptFailure{QStringLiteral("response ended early (%1 of %2 bytes)").arg(body.size()).arg(announced)};
    }
    // Anything this small cannot be the core, for example a short error page sent with status 200.
    // The size is a more useful reason than the checksum mismatch that would follow.
    if (body.size() < 1024) {
        throw AttemptFailure{QStringLiteral("response too small (%1 bytes)").arg(body.size())};
    }
    // toHex() writes lower-case digits and install() compares the texts exactly, so the published
    // digest must be in lower case too.
    co_return Fetched{.body = std::move(body), .sha256 = QString::fromLatin1(hash.result().toHex())};
}

// Gives the path of the installed executable, or rethrows the job's failure. A caller that arrives
// during a download joins it and gets the progress from then on, not the earlier steps.
QCoro::Task<QString> CoreManager::download(Progress progress)
{
    // This copy keeps the job alive for the waiting caller after runDownload() has cleared s_job.
    std::shared_ptr<CoreDownloadJob> job = s_job;
    if (job) {
        job->listeners.append(std::move(progress));
    } else {
        job = std::make_shared<CoreDownloadJob>();
        // The listener and s_job must be set before runDownload() starts: it runs at once up to
        // its first wait, and its first report comes before that.
        job->listeners.append(std::move(progress));
        s_job = job;
        // Detached on purpose (the task is dropped at once, while it waits for its first answer): it runs to
        // its end even when the first caller stops waiting, and the job tells every caller the outcome.
        static_cast<void>(runDownload(job));
    }
    // A job that settled before this point will not emit again, so waiting for the signal would
    // never end.
    if (!job->done) {
        co_await qCoro(job.get(), &CoreDownloadJob::settled);
    }
    if (job->error) {
        std::rethrow_exception(job->error);
    }
    // A copy: co_return moves from what it is given, and the other callers still read the job.
    QString path = *job->path;
    co_return path;
}

// Runs the shared job to its end. Nobody awaits this task, so the whole work sits in one try block
// and any exception is stored in the job; one that escaped would reach no caller and leave them
// all waiting.
QCoro::Task<> CoreManager::runDownload(std::shared_ptr<CoreDownloadJob> job)
{
    try {
        job->report(0.02, QStringLiteral("Checking for the latest sing-box…"));
        const QString apiHost = options().apiHost.host();
        const QString repository = QStringLiteral("/repos/") + options().repository;
        const LookUp latest = co_await lookUp(repository + QStringLiteral("/releases/latest"));
        // The version, and with it the asset name, is fixed here for all sources. The pinned
        // version is used only when the look-up failed, not when the latest release merely lacks a
        // digest.
        const QString version = latest.release ? latest.release->version : pinnedVersion(CoreKind::singbox);
        const QString asset = assetName(version);
        const QString noDigest = QStringLiteral("no SHA-256 published for ") + asset;
        // What the look-ups met, for the case that no digest comes of them.
        QStringList lookUps;
        // Names the cause in the final message. It stays as it is when the latest release was
        // found without a digest; the pinned look-up below replaces it with its own.
        QString reason = noDigest;
        QString digest;
        if (latest.release) {
            digest = latest.release->sha256;
            if (digest.isEmpty()) {
                lookUps.append(apiHost + QStringLiteral(" — ") + noDigest);
            }
        } else {
            lookUps.append(apiHost + QStringLiteral(" — latest release: ") + latest.failure);
            // The pinned release is looked up by its tag, "v1.13.18" for version 1.13.18, only to
            // learn its digest.
            const QString tag = QStringLiteral("v") + version;
            const LookUp pinned = co_await lookUp(repository + QStringLiteral("/releases/tags/") + tag);
            // The answer must name the same version, or its digest would belong to another archive
            // and every source would fail the comparison.
            if (pinned.release && pinned.release->version == version && !pinned.release->sha256.isEmpty()) {
                digest = pinned.release->sha256;
            } else {
                reason = !pinned.release                 ? pinned.failure
                    : pinned.release->version != version ? QStringLiteral("the answer names another version")
                                                         : noDigest;
                lookUps.append(apiHost + QStringLiteral(" — release ") + tag + QStringLiteral(": ") + reason);
            }
        }
        // Closing advice shared by both failure messages below.
        const QString manual =
            QStringLiteral("You can install it manually instead: download %1, %2 it, and point Settings → Custom core "
                           "path at the %3 file.")
                .arg(asset, windowsAssets() ? QStringLiteral("unzip") : QStringLiteral("unpack"), exeName());
        // Nothing is fetched that could not be verified, so no download source was tried.
        if (digest.isEmpty()) {
            throw CoreDownloadException(
                QStringLiteral("Could not download sing-box %1: its SHA-256 digest could not be "
                               "looked up at %2 (%3), and nothing is installed unverified. ")
                        .arg(version, apiHost, reason)
                    + manual,
                lookUps);
        }
        const QString message =
            QStringLiteral("Could not download sing-box %1. GitHub and all mirrors failed. ").arg(version) + manual;
        QStringList attempts;
        // The first source that installs ends the loop. Only AttemptFailure leads to the next one;
        // any other exception goes to the outer handler and ends the job.
        for (const QUrl& url : urls(version, asset)) {
            // No `break` inside the try block: g++ 12 then destroys the block's locals twice in a coroutine.
            std::optional<QString> failure;
            try {
                job->path = co_await install(job, url, version, asset, digest);
            } catch (const AttemptFailure& attempt) {
                failure = attempt.reason;
            }
            if (!failure) {
                break;
            }
            attempts.append(url.host() + QStringLiteral(" — ") + *failure);
        }
        if (!job->path) {
            throw CoreDownloadException(message, attempts);
        }
    } catch (...) {
        job->error = std::current_exception();
    }
    // The order matters: `done` is set and s_job cleared before the signal, so a waiter that wakes
    // up and calls download() again starts a new job instead of joining this finished one.
    job->done = true;
    if (s_job == job) {
        s_job.reset();
    }
    emit job->settled();
}

// One complete attempt with one source. It reports from 0.05 up to 1.0, so when a source fails and
// the next begins, the progress falls back to 0.05.
QCoro::Task<QString> CoreManager::install(std::shared_ptr<CoreDownloadJob> job, QUrl url, QString version,
                                          QString asset, QString digest)
{
    const QString status = QStringLiteral("Downloading sing-box %1 from %2…").arg(version, url.host());
    job->report(0.05, status);
    // Maps the fetched share onto 0.05 to 0.85: half of the archive shows as 0.45, which leaves
    // room for the extraction step at 0.88.
    const std::function<void(double)> fraction = [job, status](double part) { job->report(0.05 + 0.8 * part, status); };
    const Fetched fetched = co_await fetch(url, fraction);
    // Compared before unpacking, so bytes with another checksum never reach the core folder,
    // whichever mirror sent them.
    if (fetched.sha256 != digest) {
        throw AttemptFailure{QStringLiteral("checksum mismatch")};
    }
    job->report(0.88, QStringLiteral("Extracting…"));
    CoreArchive::Request request;
    request.format = asset.endsWith(QLatin1String(".tar.gz")) ? CoreArchive::Format::tarGz : CoreArchive::Format::zip;
    request.wanted = wanted();
    request.executable = exeName();
    request.folder = coreDir();
    request.maxEntryBytes = options().maxEntryBytes;
    // Temporaries inside a co_await expression are destroyed twice by g++ 12: name them first.
    QFuture<CoreArchive::Outcome> extracting =
        QtConcurrent::run([archive = fetched.body, request] { return CoreArchive::extract(archive, request); });
    const CoreArchive::Outcome outcome = co_await extracting;
    // A failed extraction counts against this source like a failed fetch, so the next one is
    // tried.
    if (!outcome.error.isEmpty()) {
        throw AttemptFailure{outcome.error};
    }
    job->report(1.0, QStringLiteral("sing-box %1 installed").arg(version));
    co_return outcome.executablePath;
}

// Copies a file chosen by the user into the core folder under the expected name, where resolve()
// looks, and gives the new path. Failures are thrown as runtime_error with a sentence as text.
QCoro::Task<QString> CoreManager::adoptBinary(QString path)
{
    const QFileInfo source(path);
    if (!source.isFile()) {
        throw std::runtime_error((QStringLiteral("File not found: ") + path).toStdString());
    }
    const QString target = QDir::toNativeSeparators(QDir(coreDir()).filePath(exeName()));
    // Copying a file onto itself would empty it.
    if (QFileInfo(target).exists() && source.canonicalFilePath() == QFileInfo(target).canonicalFilePath()) {
        // Canonical paths resolve symbolic links, so a link to the installed core is also
        // recognised as the same file.
        co_return target;
    }
    // Reads and writes on a worker thread with its own copies of both paths. The lambda returns an
    // error text, or nullopt on success, and the coroutine turns that text into the exception.
    QFuture<std::optional<QString>> copying = QtConcurrent::run([path, target]() -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("The file %1 could not be read.").arg(QDir::toNativeSeparators(path));
        }
        // The copy gets the executable mode whatever permissions the source file had.
        return AtomicFile::write(target, file.readAll(), CoreArchive::executableMode);
    });
    const std::optional<QString> error = co_await copying;
    if (error) {
        throw std::runtime_error(error->toStdString());
    }
    co_return target;
}

#include "core_manager.moc"
