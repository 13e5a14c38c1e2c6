/*
 * Prepares a user's profile for runs of the program and reads the proxy values back. The
 * constructor copies the core, opens the listener and picks the ports, and seed() writes these
 * into the store, so error() belongs before it. reset() deletes the store and therefore comes
 * before seed(), not after. The methods that write the store open it and close it again, so none
 * is held open between calls.
 */
#include "bundle_profile.h"

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include "base/app_paths.h"
#include "engine_support.h"
#include "free_port.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "services/vpn/system_proxy.h"

namespace korvtest {

namespace {

std::unique_ptr<Storage> openStore()
{
    return runTask(Storage::open({.folder = AppPaths::appDataDir()}));
}

// A write ends in queued hops after its flush: deliver them while the store lives.
void close(std::unique_ptr<Storage> storage)
{
    // Waits for the pool's threads, then runs the event loop four times, since one delivered hop
    // can queue the next. The parameter owns the store, which is destroyed only after that.
    runTask(storage->flush());
    QThreadPool::globalInstance()->waitForDone();
    for (int hop = 0; hop < 4; ++hop) {
        QCoreApplication::processEvents();
    }
}

} // namespace

const QString BundleProfile::corporateServer = QStringLiteral("proxy.corp.example:8080");
const QString BundleProfile::corporateBypass = QStringLiteral("*.corp.example;  10.*;<local>");

BundleProfile::BundleProfile()
{
    CommandRunner::setCommandFolder(bundleFolder());
    // The core the preferences name: a copy of the stand-in in a folder of its own.
    m_corePath = QDir(m_coreDir.path()).filePath(QStringLiteral("sing-box"));
    // QFile::copy does not overwrite, which suits the fresh temporary folder. The owner's execute
    // bit is set explicitly so that the copy can be started.
    if (!QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), m_corePath)
        || !QFile::setPermissions(m_corePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("the stand-in core could not be copied");
    }
    // The server's address: the latency measure after a connect reaches it.
    if (!m_server.listen(QHostAddress::LocalHost)) {
        // Replaces an earlier message: error() tells the last failure.
        m_error = QStringLiteral("no listener for the server");
    }
    m_httpPort = freePort();
    do {
        // HTTP and SOCKS need different ports, so a repeat of the first is drawn again.
        m_socksPort = freePort();
    } while (m_socksPort == m_httpPort);
}

void BundleProfile::reset() const
{
    for (const QString& folder :
         {AppPaths::appDataDir(), AppPaths::supportDir(),
          QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("korvandish-standins"))}) {
        QDir(folder).removeRecursively();
    }
    // Added after the removal, which takes the old registry with it; /f overwrites without asking.
    reg({"add", SystemProxy::settingsKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
    reg({"add", SystemProxy::settingsKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", corporateServer, "/f"});
    reg({"add", SystemProxy::settingsKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", corporateBypass, "/f"});
}

bool BundleProfile::seed(Settings settings) const
{
    std::unique_ptr<Storage> storage = openStore();
    // Declared outside the block because the registry, which refers to the store, must be gone
    // before the store is closed.
    ImportOutcome outcome;
    {
        SourceRegistry registry(*storage);
        runTask(registry.load());
        const QByteArray credentials = QByteArray("chacha20-ietf-poly1305:bundle-test")
                                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // QString::arg fills the lowest marker first: %1 takes the credentials, %2 the port. The
        // %20 in the name counts as marker 20 and survives two calls; a third would replace it.
        // Base64url text brings no percent sign of its own.
        const QString link = QStringLiteral("ss://%1@127.0.0.1:%2#Bundle%20test")
                                 .arg(QString::fromLatin1(credentials))
                                 .arg(m_server.serverPort());
        outcome = runTask(registry.addManual(link));
        registry.dispose();
    }
    runTask(storage->setCorePath(m_corePath));
    runTask(storage->setVpnMode(false));
    runTask(storage->setSystemProxy(true));
    runTask(storage->setKillSwitch(true));
    runTask(storage->setHttpPort(m_httpPort));
    runTask(storage->setSocksPort(m_socksPort));
    runTask(storage->setDnsGuard(false));
    runTask(storage->setIpv6Guard(false));
    runTask(storage->setWebRtcGuard(false));
    runTask(storage->setTimezoneGuard(false));
    runTask(storage->setAutoConnect(settings.autoConnect));
    runTask(storage->setCloseToTray(settings.closeToTray));
    runTask(storage->setStartMinimised(settings.startMinimised));
    close(std::move(storage));
    // The settings are written even when the import failed; only this result tells.
    return outcome.added == 1;
}

void BundleProfile::setAutoConnect(bool on) const
{
    // Changes one setting in the existing store and leaves the other values seed() wrote.
    std::unique_ptr<Storage> storage = openStore();
    runTask(storage->setAutoConnect(on));
    close(std::move(storage));
}

QString BundleProfile::localProxy() const
{
    return QStringLiteral("on 127.0.0.1:%1").arg(m_httpPort);
}

QProcessEnvironment BundleProfile::runEnvironment()
{
    QProcessEnvironment environment;
    // Holds just the addition, which BundleRuns::start() can lay over the session's environment.
    environment.insert(QStringLiteral("KORV_CORE_CUES"), QStringLiteral(R"({"answer_probes": true})"));
    return environment;
}

QStringList BundleProfile::proxyValues()
{
    QStringList values;
    for (const QString& name :
         {QStringLiteral("ProxyEnable"), QStringLiteral("ProxyServer"), QStringLiteral("ProxyOverride")}) {
        // A missing value keeps its place, so the list can be compared entry by entry with
        // userProxyValues().
        values.append(registryValue(name).value_or(QStringLiteral("(none)")));
    }
    return values;
}

QStringList BundleProfile::userProxyValues()
{
    // reset() writes 1, but reg query prints a DWORD in hexadecimal, so it reads back as 0x1.
    return {QStringLiteral("0x1"), corporateServer, corporateBypass};
}

} // namespace korvtest
