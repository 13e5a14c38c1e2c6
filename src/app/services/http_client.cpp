/*
 * Picks the proxy for a request and signals running exchanges to end before the client is deleted.
 */
#include "services/http_client.h"

HttpClient::HttpClient(ProxyChoice proxy, QObject* parent)
    : QObject(parent)
    , m_proxy(std::move(proxy))
{ }

QNetworkProxy HttpClient::proxyFor(const QUrl& url) const
{
    return m_proxy ? m_proxy(url) : QNetworkProxy(QNetworkProxy::NoProxy);
}

void HttpClient::close()
{
    emit closing();
    deleteLater();
}
