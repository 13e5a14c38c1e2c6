#pragma once

#include <limits>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

#include "models/server_config.h"

// A link that could not be read. Format errors are the parser's own verdicts; the others describe a link that
// is no valid URI. The text never quotes the link, since error lines end up stored and shown.
class ShareLinkError : public std::runtime_error
{
public:
    enum class Kind { format, other };

    ShareLinkError(Kind kind, const QString& message);

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }
    // The text of an error line: a format error behind "Format error: ".
    QString lineText() const;

private:
    Kind m_kind;
};

struct ParsedLinks
{
    QList<ServerConfig> servers; // in line order
    QStringList errors; // one per failing line, in line order
    bool tooMany = false; // more servers than the reader's cap: reading stopped there

    bool isEmpty() const { return servers.isEmpty(); }
};

// vless://, vmess://, trojan:// and ss:// links into servers carrying an Xray outbound.
class ShareLink
{
public:
    // Longer lines are refused unread.
    static constexpr qsizetype maxLinkLength = 64 * 1024;

    static constexpr qsizetype anyNumber = std::numeric_limits<qsizetype>::max();

    // Never throws: every failing line becomes one error line. Stops at the first server past `maxServers`.
    static ParsedLinks parseMany(const QString& text, const QString& sourceId = {}, qsizetype maxServers = anyNumber);
    // Nothing when the text holds no "://"; throws ShareLinkError for a bad or unsupported link.
    static std::optional<ServerConfig> parse(const QString& link, const QString& sourceId = {});

private:
    struct Uri;
    struct Stream;

    static ServerConfig vless(const QString& link, const QString& sourceId);
    static ServerConfig vmess(const QString& link, const QString& sourceId);
    static ServerConfig trojan(const QString& link, const QString& sourceId);
    static ServerConfig shadowsocks(const QString& link, const QString& sourceId);
    static Stream queryStream(const Uri& uri, const char* security, const char* sniFallback, bool reality);
    static Json streamSettings(const Stream& stream, const QString& address);
    static ServerConfig build(const QString& address, const QString& link, const QString& name, const QString& network,
                              Json outbound, int port, const QString& protocol, const QString& security,
                              const QString& sourceId);
    static QString maybeBase64(const QString& text);
    static std::optional<QString> tryBase64(const QString& text);
    static std::optional<QString> decodeBase64(const QString& text);
    static QString pad(QString text);
    static std::pair<QString, int> splitHostPort(const QString& text);
    static QString fragment(const Uri& uri, const QString& fallback);
    static Uri parseUri(const QString& link);
};
