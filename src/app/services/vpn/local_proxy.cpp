/*
 * Decides for each request of the program whether it goes through the local HTTP listener or
 * directly. One static port holds the choice: `use` sets it, `clear` empties it, and `find` turns
 * it into a text that the clients' callback reads back.
 */
#include "services/vpn/local_proxy.h"

#include <QHostAddress>
#include <QNetworkProxy>

#include "services/http_client.h"

namespace {

// Asked for every request of a client.
QNetworkProxy proxyOf(const QUrl& url)
{
    const QString choice = LocalProxy::find(url);
    if (!choice.startsWith(QLatin1String("PROXY "))) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, LocalProxy::loopback, choice.section(u':', -1).toUShort());
}

bool isPrivateIpv4(quint32 address)
{
    const quint32 first = address >> 24;
    const quint32 second = (address >> 16) & 0xff;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168)
        || (first == 100 && second >= 64 && second <= 127);
}

} // namespace

QString LocalProxy::use(quint16 port)
{
    s_port = port;
    return *active();
}

void LocalProxy::clear()
{
    s_port.reset();
}

std::optional<QString> LocalProxy::active()
{
    if (!s_port) {
        return std::nullopt;
    }
    return loopback + u':' + QString::number(*s_port);
}

QString LocalProxy::find(const QUrl& uri)
{
    const auto proxy = active();
    if (!proxy || isLocalHost(uri.host())) {
        return QStringLiteral("DIRECT");
    }
    return QStringLiteral("PROXY ") + *proxy;
}

bool LocalProxy::isLocalHost(const QString& host)
{
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || !host.contains(u'.')) {
        return true;
    }
    // Parses literals only and looks nothing up, so a dotted name that resolves to a private
    // address still uses the proxy.
    QHostAddress address;
    if (!address.setAddress(host)) {
        return false;
    }
    if (address.isLoopback() || address.isLinkLocal()) {
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    return isPrivateIpv4(address.toIPv4Address());
}

HttpClient* LocalProxy::client(QObject* parent)
{
    return new HttpClient(&proxyOf, parent);
}

void LocalProxy::close(HttpClient* client)
{
    if (client) {
        client->close();
    }
}
