#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include <QString>

#include "models/update_info.h"

class PanelApi;

// A failed installer download or verification; `what()` is the sentence to show.
class UpdateDownloadException : public std::runtime_error
{
public:
    explicit UpdateDownloadException(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct UpdateDownloadLimits
{
    std::chrono::milliseconds head{std::chrono::seconds(60)};
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    // The whole download may take this long plus the time its size needs at `minRate` bytes a second.
    std::chrono::milliseconds total{std::chrono::seconds(120)};
    qint64 minRate = 16 * 1024;
    qint64 maxBytes = 1024LL * 1024 * 1024;
};

// The self-update: ask the panel, download the installer into the updates folder, verify and start it.
class UpdateService
{
public:
    // (fraction 0..1, or 0 without a known total; received bytes; total bytes, 0 when unknown)
    using Progress = std::function<void(double fraction, qint64 received, qint64 total)>;

    // Never fails: every problem gives `UpdateInfo::empty()`.
    static QCoro::Task<UpdateInfo> check(std::shared_ptr<PanelApi> api, QString current = runningVersion());
    // The same, but a failed request passes its failure on (an ApiException whose message is the sentence).
    static QCoro::Task<UpdateInfo> tryCheck(std::shared_ptr<PanelApi> api, QString current = runningVersion());
    // 1 when `a` is newer, -1 when `b` is, 0 when equal.
    static int compareVersions(const QString& a, const QString& b);
    // "1.7.5+15", or "1.7.5" for a blank build number.
    static QString versionOf(const QString& version, const QString& buildNumber);
    static QString runningVersion();

    // The finished file's path; throws UpdateDownloadException. Progress comes at most 20 times a second,
    // plus once for the last piece.
    static QCoro::Task<QString> download(UpdateInfo info, Progress onProgress, UpdateDownloadLimits limits = {});
    // Verifies `file` against `sha256` (or, without one, its Windows signature) and starts it detached. Throws
    // UpdateDownloadException after deleting a file that fails verification or is not in the updates folder.
    static bool install(const QString& file, const QString& sha256);

    // The installer's name in the updates folder: the URL's last segment when it is a plain, safe file name.
    static QString fileName(const UpdateInfo& info);
    static QString downloadDir();
};
