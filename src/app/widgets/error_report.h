#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "models/location_source.h"
#include "models/profile.h"
#include "models/server_config.h"
#include "services/secret_redaction.h"

// What the error report is made of, read from the application state when "Copy" is pressed.
struct ErrorReportInput
{
    QString error{};
    // The operating system as the platform names it, "windows" and its version on Windows.
    QString platform{};
    QString mode{}; // "vpn" or "proxy"
    // The active server, else the selected one.
    std::optional<ServerConfig> server{};
    QStringList log{};
};

// The platform line's text for this system.
QString reportPlatform();

// The text "Copy" puts on the clipboard, every line ending in a line feed, with secrets redacted: reports land
// in tickets, and core output carries credentials and links.
QString errorReport(const ErrorReportInput& input, const KnownSecrets& known);

// The values a report or the core log must never show: every server's credentials and link, the sources'
// tokens, passwords and URLs, the profiles' subscription URLs and the remembered password.
KnownSecrets reportSecrets(const QList<ServerConfig>& servers, const QList<LocationSource>& sources,
                           const QList<Profile>& profiles, const QString& rememberedPassword = {});
