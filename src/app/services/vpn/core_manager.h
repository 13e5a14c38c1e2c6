#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "services/vpn/core_release.h"

class CoreDownloadJob;

enum class CoreKind { singbox, xray };

// Where the core comes from and how long each step may take. Production uses the defaults; tests point the
// URLs and folders at their own.
struct CoreManagerOptions
{
    QUrl releaseHost{QStringLiteral("https://github.com")};
    QUrl apiHost{QStringLiteral("https://api.github.com")};
    QString repository = QStringLiteral("SagerNet/sing-box");
    // A mirror URL is the prefix followed by the whole release URL. Safe only because downloads are verified.
    QStringList mirrorPrefixes{QStringLiteral("https://ghfast.top/"), QStringLiteral("https://gh-proxy.com/"),
                               QStringLiteral("https://ghproxy.net/")};
    std::chrono::milliseconds apiTimeout{std::chrono::seconds(12)};
    std::chrono::milliseconds headTimeout{std::chrono::seconds(45)};
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    // An archive's fetch may take this long plus the time its size needs at `minFetchRate` bytes a second.
    std::chrono::milliseconds fetchTimeout{std::chrono::seconds(120)};
    qint64 minFetchRate = 16 * 1024;
    std::chrono::milliseconds versionTimeout{std::chrono::seconds(8)};
    qint64 maxApiBytes = 2LL * 1024 * 1024;
    qint64 maxArchiveBytes = 256LL * 1024 * 1024;
    qint64 maxEntryBytes = 256LL * 1024 * 1024;
    QString system; // "windows", "linux", …; empty: this machine's
    QString arch; // "amd64" or "arm64"; empty: this machine's
    QString coreFolder; // empty: "core" in the support folder
    QString programFolder; // empty: the folder of the running executable
};

// Finds, downloads, adopts and asks the version of the proxy core.
class CoreManager
{
public:
    using Progress = std::function<void(double fraction, const QString& status)>;

    static void setOptions(CoreManagerOptions options);
    static const CoreManagerOptions& options();

    // A usable core executable: the custom path, beside the program, in the core folder, on PATH (never the
    // working folder).
    static QCoro::Task<std::optional<QString>> resolve(QString customPath);
    // Downloads, verifies and installs the current release; throws CoreDownloadException. A second call
    // while one runs joins it.
    static QCoro::Task<QString> download(Progress progress = {});
    // Copies a chosen executable into the core folder; throws std::runtime_error "File not found: <path>".
    static QCoro::Task<QString> adoptBinary(QString path);
    // The first non-blank line `executable version` prints, or "" when it cannot tell in time.
    static QCoro::Task<QString> version(QString executable);

    static QString coreDir();
    static QString assetName(const QString& version);
    static QString exeName();
    static QString pinnedVersion(CoreKind kind);
    // "arm64" when either text names arm64, else "amd64".
    static QString archFrom(const QString& first, const QString& second);
    // The download URLs of a release asset, in the order they are tried.
    static QList<QUrl> urls(const QString& version, const QString& asset);

private:
    struct Fetched
    {
        QByteArray body;
        QString sha256;
    };

    static QString system();
    static QString arch();
    static bool windowsAssets();
    static QStringList wanted();
    // A release look-up: the release, or why there is none ("HTTP 403", "timed out", ...).
    struct LookUp
    {
        std::optional<CoreRelease> release;
        QString failure;
    };
    static QCoro::Task<LookUp> lookUp(QString resourcePath);
    static QCoro::Task<Fetched> fetch(QUrl url, std::function<void(double)> fraction);
    static QCoro::Task<QString> install(std::shared_ptr<CoreDownloadJob> job, QUrl url, QString version, QString asset,
                                        QString digest);
    static QCoro::Task<> runDownload(std::shared_ptr<CoreDownloadJob> job);

    static inline std::optional<CoreManagerOptions> s_options;
    static inline std::optional<QString> s_arch;
    static inline std::shared_ptr<CoreDownloadJob> s_job;
};
