#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <QUrl>
#include <QtGlobal>

// Whether the internet can be reached, directly or through the tunnel's local HTTP proxy, by connectivity
// probes that answer 204.
class Reachability
{
public:
    // The hosts probed over plain http at "/generate_204", in order.
    static QStringList probeHosts();
    static void setProbeHosts(QStringList hosts);

    // True when one of the probes succeeds; stops at the first success.
    static QCoro::Task<bool> online(std::chrono::milliseconds limit, std::optional<quint16> viaPort = std::nullopt);

    // True for a 200 or 204 answer. `limit` bounds the connection and then the wait for the answer's head;
    // redirects are not followed and the body is not read.
    static QCoro::Task<bool> probe(QUrl url, std::chrono::milliseconds limit,
                                   std::optional<quint16> viaPort = std::nullopt);

private:
    static inline std::optional<QStringList> s_probeHosts;
};
