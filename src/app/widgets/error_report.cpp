#include "widgets/error_report.h"

#include <QSysInfo>

namespace {

// Keys of an outbound's credentials in the Xray form and in the core's own.
bool isCredentialKey(const std::string& key)
{
    static const char* const keys[] = {"id",    "uuid",  "password",    "pass",       "auth",           "auth_str",
                                       "psk",   "token", "private_key", "privateKey", "pre_shared_key", "preSharedKey",
                                       "secret"};
    for (const char* const candidate : keys) {
        if (key == candidate) {
            return true;
        }
    }
    return false;
}

void collectCredentials(const Json& value, QStringList& out, int depth = 0)
{
    // Records refuse deeper outbounds; the bound only keeps a hand-made value from recursing far.
    if (depth > ServerConfig::maxOutboundDepth) {
        return;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_string() && isCredentialKey(it.key())) {
                out.append(QString::fromStdString(it.value().get<std::string>()));
            } else {
                collectCredentials(it.value(), out, depth + 1);
            }
        }
    } else if (value.is_array()) {
        for (const Json& item : value) {
            collectCredentials(item, out, depth + 1);
        }
    }
}

} // namespace

QString reportPlatform()
{
    return QSysInfo::productType() + QLatin1Char(' ') + QSysInfo::prettyProductName();
}

QString errorReport(const ErrorReportInput& input, const KnownSecrets& known)
{
    QString report;
    report += input.error + QLatin1Char('\n');
    report += QLatin1Char('\n');
    report += QStringLiteral("Platform: ") + input.platform + QLatin1Char('\n');
    report += QStringLiteral("Mode: ") + input.mode + QLatin1Char('\n');
    if (input.server) {
        const ServerConfig& server = *input.server;
        report += QStringLiteral("Server: %1 (%2, %3:%4)\n")
                      .arg(server.displayName(), server.protoLabel(), server.address(), QString::number(server.port()));
    }
    if (!input.log.isEmpty()) {
        report += QStringLiteral("\n--- core log ---\n");
        report += input.log.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return redactSecrets(report, known);
}

KnownSecrets reportSecrets(const QList<ServerConfig>& servers, const QList<LocationSource>& sources,
                           const QList<Profile>& profiles, const QString& rememberedPassword)
{
    QStringList values;
    values.reserve(servers.size() * 2 + sources.size() * 3 + profiles.size() + 1);
    for (const ServerConfig& server : servers) {
        values.append(server.link());
        collectCredentials(server.outbound(), values);
    }
    for (const LocationSource& source : sources) {
        values.append(source.token().value_or(QString()));
        values.append(source.password());
        values.append(source.url());
    }
    for (const Profile& profile : profiles) {
        values.append(profile.subUrl());
    }
    values.append(rememberedPassword);
    return KnownSecrets(values);
}
