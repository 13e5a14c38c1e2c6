#include "system_proxy.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "services/command_runner.h"
#include "services/vpn/wininet_proxy.h"

const QString SystemProxy::settingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString SystemProxy::bypassList = QStringLiteral(
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
    "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>");
const QString SystemProxy::backupFileName = QStringLiteral("system-proxy-backup.json");

namespace {

const QString proxyEnable = QStringLiteral("ProxyEnable");
const QString proxyServer = QStringLiteral("ProxyServer");
const QString proxyOverride = QStringLiteral("ProxyOverride");
const char* const winInetFlagsKey = "WinInetFlags";
const char* const autoConfigUrlKey = "AutoConfigURL";

// A backup is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 maxBackupSize = 64 * 1024;

QCoro::Task<CommandResult> reg(QStringList arguments)
{
    co_return co_await CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::reg), std::move(arguments));
}

// `reg add` of one value; true when it ran and reported success.
QCoro::Task<bool> regAdd(QString name, QString type, QString data)
{
    const QStringList arguments{QStringLiteral("add"), SystemProxy::settingsKey,
                                QStringLiteral("/v"),  name,
                                QStringLiteral("/t"),  type,
                                QStringLiteral("/d"),  data,
                                QStringLiteral("/f")};
    const CommandResult result = co_await reg(arguments);
    co_return result.succeeded();
}

// `reg delete` of one value. A missing value exits 1 too, so only a failure to run counts.
QCoro::Task<bool> regDelete(QString name)
{
    const QStringList arguments{QStringLiteral("delete"), SystemProxy::settingsKey, QStringLiteral("/v"), name,
                                QStringLiteral("/f")};
    const CommandResult result = co_await reg(arguments);
    co_return result.completed();
}

Json nullable(const std::optional<QString>& value)
{
    return value ? Json(JsonText::toStd(*value)) : Json(nullptr);
}

std::optional<QString> textField(const Json& backup, const char* key)
{
    const auto found = backup.find(key);
    if (found == backup.end() || !found->is_string()) {
        return std::nullopt;
    }
    return JsonText::fromStd(found->get<std::string>());
}

bool isWhitespace(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

QString SystemProxy::backupPath()
{
    return QDir(AppPaths::supportDir()).filePath(backupFileName);
}

std::optional<QString> SystemProxy::parseQueryValue(const QString& output, const QString& name)
{
    if (name.isEmpty()) {
        return std::nullopt;
    }
    // "    NAME    TYPE    DATA": the data is everything after the type and its separator, inner blanks kept.
    for (const QString& rawLine : output.split(u'\n')) {
        if (!rawLine.contains(name, Qt::CaseInsensitive)) {
            continue;
        }
        const QString line = rawLine.trimmed();
        if (!line.startsWith(name, Qt::CaseInsensitive)) {
            return std::nullopt;
        }
        qsizetype at = name.size();
        const qsizetype nameEnd = at;
        while (at < line.size() && isWhitespace(line[at])) {
            ++at;
        }
        if (at == nameEnd || at == line.size()) {
            return std::nullopt; // a longer name, or no type
        }
        const qsizetype typeStart = at;
        while (at < line.size() && !isWhitespace(line[at])) {
            ++at;
        }
        if (!line.mid(typeStart, at - typeStart).startsWith(QStringLiteral("REG_"))) {
            return std::nullopt;
        }
        // reg separates the columns with four blanks; a tab-separated line has one tab.
        const qsizetype separator = line.mid(at, 4) == QStringLiteral("    ") ? 4 : (at < line.size() ? 1 : 0);
        return line.mid(at + separator);
    }
    return std::nullopt;
}

std::optional<Json> SystemProxy::parseBackup(const QByteArray& content)
{
    if (content.size() > maxBackupSize) {
        return std::nullopt;
    }
    auto backup = JsonText::parse(content);
    if (!backup || !backup->is_object()) {
        return std::nullopt;
    }
    return backup;
}

QCoro::Task<SystemProxy::ValueRead> SystemProxy::readValue(QString name)
{
    const QStringList arguments{QStringLiteral("query"), settingsKey, QStringLiteral("/v"), name};
    const CommandResult result = co_await reg(arguments);
    if (!result.completed()) {
        co_return ValueRead{.failed = true, .value = std::nullopt};
    }
    // A non-zero exit is how reg says the value is missing.
    if (result.exitCode != 0) {
        co_return ValueRead{};
    }
    const auto text = result.outputText();
    if (!text) {
        co_return ValueRead{.failed = true, .value = std::nullopt};
    }
    co_return ValueRead{.failed = false, .value = parseQueryValue(*text, name)};
}

std::optional<Json> SystemProxy::readBackup()
{
    QFile file(backupPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return parseBackup(file.read(maxBackupSize + 1));
}

QCoro::Task<bool> SystemProxy::enable(quint16 port)
{
    const QString server = QStringLiteral("127.0.0.1:%1").arg(port);

    // The user's own settings, only before the first change: a reconnect must not save ours as theirs.
    if (!QFile::exists(backupPath())) {
        const ValueRead enabled = co_await readValue(proxyEnable);
        const ValueRead current = co_await readValue(proxyServer);
        const ValueRead bypass = co_await readValue(proxyOverride);
        // A read that failed is not "no proxy": saving it as such would wipe the user's proxy on restore.
        if (enabled.failed || current.failed || bypass.failed) {
            co_return false;
        }
        Json backup = Json::object();
        backup["platform"] = "windows";
        backup["ProxyEnable"] = JsonText::toStd(enabled.value.value_or(QStringLiteral("0x0")));
        backup["ProxyServer"] = nullable(current.value);
        backup["ProxyOverride"] = nullable(bypass.value);
        // "Automatically detect settings" and a configuration script live only in WinINet's flags.
        if (const auto winInet = WinInetProxy::snapshot()) {
            backup[winInetFlagsKey] = winInet->flags;
            backup[autoConfigUrlKey] = JsonText::toStd(winInet->autoConfigUrl);
        }
        if (AtomicFile::write(backupPath(), JsonText::compact(backup))) {
            co_return false;
        }
    }

    s_changed = true;
    if (!WinInetProxy::enable(server, bypassList)) {
        co_return false;
    }
    co_await regAdd(proxyEnable, QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    co_await regAdd(proxyServer, QStringLiteral("REG_SZ"), server);
    co_await regAdd(proxyOverride, QStringLiteral("REG_SZ"), bypassList);
    WinInetProxy::refresh();

    const ValueRead enabled = co_await readValue(proxyEnable);
    const ValueRead current = co_await readValue(proxyServer);
    if (enabled.failed || current.failed) {
        co_return false;
    }
    const bool verified = enabled.value.value_or(QStringLiteral("0x0")).endsWith(u'1')
        && current.value.value_or(QString()).compare(server, Qt::CaseInsensitive) == 0;
    s_applied = verified;
    co_return verified;
}

QCoro::Task<> SystemProxy::disable()
{
    // A backup this run did not act on may be another instance's, whose tunnel still needs the proxy; one a
    // crashed run left is the start-up sweep's.
    if (s_changed) {
        // A failed restore keeps the backup (and the change), so a later stop or the next start tries again.
        const std::optional<Json> backup = readBackup();
        QCoro::Task<bool> restoring = restore(backup);
        const bool restored = co_await std::move(restoring);
        if (restored) {
            QFile::remove(backupPath());
            s_changed = false;
        }
    }
    s_applied = false;
}

QCoro::Task<> SystemProxy::restoreLeftovers()
{
    const std::optional<Json> backup = readBackup();
    if (!backup) {
        co_return;
    }
    QCoro::Task<bool> restoring = restore(backup);
    const bool restored = co_await std::move(restoring);
    if (restored) {
        QFile::remove(backupPath());
        s_changed = false;
    }
}

QCoro::Task<bool> SystemProxy::restore(std::optional<Json> backup)
{
    const Json saved = backup.value_or(Json::object());
    const QString enabledText = textField(saved, "ProxyEnable").value_or(QStringLiteral("0x0"));
    const std::optional<QString> server = textField(saved, "ProxyServer");
    const std::optional<QString> bypass = textField(saved, "ProxyOverride");
    const bool enabled = enabledText.endsWith(u'1');
    const bool hasServer = server && !server->isEmpty();
    const bool hasBypass = bypass && !bypass->isEmpty();

    bool ok = true;
    const auto flags = saved.find(winInetFlagsKey);
    if (flags != saved.end() && flags->is_number_unsigned() && flags->get<std::uint64_t>() <= 0xffffffffULL) {
        ok = WinInetProxy::restore(flags->get<quint32>(), server.value_or(QString()), bypass.value_or(QString()),
                                   textField(saved, autoConfigUrlKey).value_or(QString()));
    } else if (!enabled) {
        ok = WinInetProxy::disable();
    } else if (hasServer) {
        ok = WinInetProxy::enable(*server, hasBypass ? *bypass : QStringLiteral("<local>"));
    }

    // One step at a time: each later step runs even when an earlier one failed.
    const QString enabledValue = enabled ? QStringLiteral("1") : QStringLiteral("0");
    QCoro::Task<bool> enabling = regAdd(proxyEnable, QStringLiteral("REG_DWORD"), enabledValue);
    const bool enabledWritten = co_await std::move(enabling);
    QCoro::Task<bool> serving =
        hasServer ? regAdd(proxyServer, QStringLiteral("REG_SZ"), *server) : regDelete(proxyServer);
    const bool serverWritten = co_await std::move(serving);
    QCoro::Task<bool> bypassing =
        hasBypass ? regAdd(proxyOverride, QStringLiteral("REG_SZ"), *bypass) : regDelete(proxyOverride);
    const bool bypassWritten = co_await std::move(bypassing);
    ok = ok && enabledWritten && serverWritten && bypassWritten;
    WinInetProxy::refresh();
    co_return ok;
}
