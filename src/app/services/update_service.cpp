#include "services/update_service.h"

#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "app_version.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "services/api.h"
#include "services/http_client.h"
#include "services/http_exchange.h"
#include "services/vpn/local_proxy.h"

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on
#endif

namespace {

constexpr int maxNameLength = 128;
constexpr qint64 progressGapMs = 50; // at most 20 reports a second

const QString verificationFailed = QStringLiteral("The downloaded installer failed verification.");
const QString endedEarly = QStringLiteral("the download ended early");

bool isSafeNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'.'
        || c == u'_' || c == u'(' || c == u')' || c == u'+' || c == u'-';
}

bool isDeviceName(const QString& name)
{
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name.section(u'.', 0, 0).trimmed()).hasMatch();
}

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > maxNameLength || !name.contains(u'.') || name.startsWith(u'.')
        || name.endsWith(u'.') || name.startsWith(u' ') || name.endsWith(u' ') || isDeviceName(name)) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), isSafeNameCharacter);
}

QString failureText(const QString& detail)
{
    return QStringLiteral("Could not download the update: ") + detail + u'.';
}

std::optional<QByteArray> fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result().toHex();
}

bool isInFolder(const QString& file, const QString& folder)
{
    const QString parent = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
    return !parent.isEmpty() && parent == QFileInfo(folder).canonicalFilePath();
}

#ifdef Q_OS_WIN
bool hasValidSignature(const QString& path)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return status == ERROR_SUCCESS;
}
#else
// Without a digest from the panel there is nothing here to check a Windows signature with.
bool hasValidSignature(const QString&)
{
    return false;
}
#endif

bool verified(const QString& file, const QString& sha256)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (hex.match(sha256).hasMatch()) {
        const auto digest = fileDigest(file);
        return digest && *digest == sha256.toLower().toLatin1();
    }
    return sha256.isEmpty() && hasValidSignature(file);
}

} // namespace

QCoro::Task<UpdateInfo> UpdateService::check(std::shared_ptr<PanelApi> api, QString current)
{
    try {
        QCoro::Task<UpdateInfo> checking = tryCheck(std::move(api), std::move(current));
        UpdateInfo info = co_await std::move(checking);
        co_return info;
    } catch (...) {
        co_return UpdateInfo::empty();
    }
}

QCoro::Task<UpdateInfo> UpdateService::tryCheck(std::shared_ptr<PanelApi> api, QString current)
{
    const Json answer = co_await api->checkUpdate(current);
    // Missing or null is the default; a value of another kind makes the whole answer unusable.
    const auto find = [&answer](const char* key) -> const Json* {
        const auto value = answer.find(key);
        return value == answer.end() || value->is_null() ? nullptr : &*value;
    };
    const auto text = [&find](const char* key) -> std::optional<QString> {
        const Json* value = find(key);
        if (!value) {
            return QString();
        }
        if (!value->is_string()) {
            return std::nullopt;
        }
        return JsonText::fromStd(value->get<std::string>());
    };
    const std::optional<QString> latest = text("latest");
    const std::optional<QString> url = text("url");
    const std::optional<QString> notes = text("notes");
    const Json* mandatory = find("mandatory");
    if (!latest || latest->isEmpty() || !url || !notes || (mandatory && !mandatory->is_boolean())) {
        co_return UpdateInfo::empty();
    }
    // The digest is our own addition to the answer: one of another kind only leaves the installer unchecked.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString sha256 = text("sha256").value_or(QString());
    co_return UpdateInfo({.available = compareVersions(*latest, current) > 0,
                          .latest = *latest,
                          .current = current,
                          .url = *url,
                          .notes = *notes,
                          .mandatory = mandatory && mandatory->get<bool>(),
                          .sha256 = hex.match(sha256).hasMatch() ? sha256.toLower() : QString()});
}

int UpdateService::compareVersions(const QString& a, const QString& b)
{
    static const QRegularExpression separators(QStringLiteral("[.\\-+_ ]"));
    static const QRegularExpression nonDigits(QStringLiteral("\\D"));
    const auto numbers = [](const QString& text) {
        QList<qint64> parts;
        for (QString part : text.split(separators)) {
            bool ok = false;
            const qint64 value = part.remove(nonDigits).toLongLong(&ok);
            parts.append(ok ? value : 0);
        }
        return parts;
    };
    const QList<qint64> left = numbers(a);
    const QList<qint64> right = numbers(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return 0;
}

QString UpdateService::versionOf(const QString& version, const QString& buildNumber)
{
    const QString build = buildNumber.trimmed();
    return build.isEmpty() ? version : version + u'+' + build;
}

QString UpdateService::runningVersion()
{
    return versionOf(QStringLiteral(KORV_APP_VERSION), QStringLiteral(KORV_BUILD_NUMBER));
}

QString UpdateService::downloadDir()
{
    return QDir(AppPaths::supportDir()).filePath(QStringLiteral("updates"));
}

QString UpdateService::fileName(const UpdateInfo& info)
{
    // The encoded segment first: "%2e%2e%2fx.exe" decodes to a path, not to a name.
    const QString encoded = QUrl(info.url()).path(QUrl::FullyEncoded).section(u'/', -1);
    const QString segment = QUrl::fromPercentEncoding(encoded.toLatin1());
    if (isPlainFileName(segment)) {
        return segment;
    }
    QString fallback = QStringLiteral("korvandish-") + info.latest().left(100) + QStringLiteral(".exe");
    for (QChar& c : fallback) {
        if (!isSafeNameCharacter(c)) {
            c = u'_';
        }
    }
    return fallback;
}

QCoro::Task<QString> UpdateService::download(UpdateInfo info, Progress onProgress, UpdateDownloadLimits limits)
{
    const QString folder = downloadDir();
    const QString target = QDir(folder).filePath(fileName(info));
    const QString partialPath = target + QStringLiteral(".part");
    if (const auto error = AtomicFile::makeFolder(folder)) {
        throw UpdateDownloadException(failureText(QStringLiteral("the updates folder cannot be created")));
    }
    if (!isInFolder(target, folder)) {
        throw UpdateDownloadException(failureText(QStringLiteral("the file name is not allowed")));
    }
    QFile partial(partialPath);
    const auto discardPartial = [&partial] {
        partial.close();
        partial.remove();
    };
    if (!partial.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw UpdateDownloadException(failureText(QStringLiteral("the file cannot be written")));
    }
    partial.setPermissions(AtomicFile::privateFile);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    qint64 total = 0;
    QElapsedTimer sinceReport;
    bool lastReported = false;
    const auto report = [&] {
        if (onProgress) {
            const double fraction = total >= 1 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
            onProgress(fraction, received, total);
        }
        sinceReport.start();
        lastReported = true;
    };
    HttpBodySink sink{
        .onHead = [&total](const HttpAnswer& head) -> std::optional<QString> {
            if (head.status >= 400) {
                return QStringLiteral("The download link returned HTTP %1.").arg(head.status);
            }
            // The exchange has checked the length, and no encoding reaches here.
            total = head.header("Content-Length").toLongLong();
            return std::nullopt;
        },
        .onPiece = [&](QByteArrayView piece) -> std::optional<QString> {
            if (partial.write(piece.data(), piece.size()) != piece.size()) {
                return failureText(QStringLiteral("the file cannot be written"));
            }
            hash.addData(piece);
            received += piece.size();
            lastReported = false;
            if (!sinceReport.isValid() || sinceReport.elapsed() >= progressGapMs) {
                report();
            }
            return std::nullopt;
        },
    };

    HttpClient* client = LocalProxy::client();
    QNetworkRequest request{QUrl(info.url())};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Korvandish/1.0"));
    try {
        // Named first: g++ 12 destroys twice the members of an aggregate built inside a co_await expression.
        QCoro::Task<HttpAnswer> sending = HttpExchange::send(client, request, "GET", std::nullopt,
                                                             {.head = limits.head,
                                                              .stall = limits.stall,
                                                              .total = limits.total,
                                                              .minRate = limits.minRate,
                                                              .maxBody = limits.maxBytes},
                                                             std::move(sink));
        co_await std::move(sending);
    } catch (const HttpFailure& failure) {
        LocalProxy::close(client);
        discardPartial();
        if (failure.kind() == HttpFailure::Kind::rejected) {
            throw UpdateDownloadException(failure.message());
        }
        // A server that closes before the announced length has cut the download short, however the client
        // happened to see the close (as an error, or as an answer that ends early, below).
        const bool cutShort = failure.error() == QNetworkReply::RemoteHostClosedError && total > 0 && received < total;
        throw UpdateDownloadException(failureText(cutShort ? endedEarly : failure.detail()));
    }
    LocalProxy::close(client);
    if (!lastReported) {
        report();
    }
    if (!partial.flush() || (total > 0 && received != total)) {
        discardPartial();
        throw UpdateDownloadException(failureText(endedEarly));
    }
    partial.close();
    if (!info.sha256().isEmpty() && hash.result().toHex() != info.sha256().toLatin1()) {
        partial.remove();
        throw UpdateDownloadException(verificationFailed);
    }
    QFile::remove(target);
    if (!partial.rename(target)) {
        partial.remove();
        throw UpdateDownloadException(failureText(QStringLiteral("the file cannot be moved into place")));
    }
    co_return target;
}

bool UpdateService::install(const QString& file, const QString& sha256)
{
    if (!isInFolder(file, downloadDir()) || !verified(file, sha256)) {
        QFile::remove(file);
        throw UpdateDownloadException(verificationFailed);
    }
    const QString path = QFileInfo(file).absoluteFilePath();
#ifndef Q_OS_WIN
    QFile::setPermissions(path, AtomicFile::privateFolder);
#endif
    if (!QProcess::startDetached(path, {})) {
        throw UpdateDownloadException(QStringLiteral("The installer could not be started."));
    }
    return true;
}
