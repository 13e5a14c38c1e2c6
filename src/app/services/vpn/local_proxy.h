#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class HttpClient;
class QObject;

// The proxy choice of the program's own HTTP requests: through the core's local HTTP listener while a
// proxy-mode tunnel is up, directly otherwise. Read anew for every request, so existing clients follow `use`.
class LocalProxy
{
public:
    // The address the core's local listeners bind.
    static inline const QString loopback = QStringLiteral("127.0.0.1");

    // Sets the active proxy to "127.0.0.1:<port>" and returns that text.
    static QString use(quint16 port);
    static void clear();
    static std::optional<QString> active();

    // "PROXY 127.0.0.1:<port>" for a non-local host while a proxy is active, else "DIRECT".
    static QString find(const QUrl& uri);
    static bool isLocalHost(const QString& host);

    // A new client whose every request asks `find`; the caller owns it and ends it with `close`.
    static HttpClient* client(QObject* parent = nullptr);
    // Aborts every request still in flight (their callers resume with a failure), then deletes the client.
    static void close(HttpClient* client);

private:
    static inline std::optional<quint16> s_port;
};
