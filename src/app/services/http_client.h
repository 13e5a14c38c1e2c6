#pragma once

#include <functional>

#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

// One HTTP client of the program: the proxy its requests take, and an end for the requests in flight. Its
// exchanges (`HttpExchange`) run on the calling thread over sockets of their own, so ending one closes its
// connection at once and nothing waits for a network thread.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    // The proxy for one request, asked anew for every connection; NoProxy is direct.
    using ProxyChoice = std::function<QNetworkProxy(const QUrl& url)>;

    explicit HttpClient(ProxyChoice proxy = {}, QObject* parent = nullptr);

    QNetworkProxy proxyFor(const QUrl& url) const;
    // Ends every exchange in flight (their callers resume with a cancelled failure), then deletes the client.
    void close();

signals:
    void closing();

private:
    ProxyChoice m_proxy;
};
