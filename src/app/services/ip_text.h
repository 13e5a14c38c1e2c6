#pragma once

#include <optional>

#include <QString>
#include <QStringView>

// IP address text read the way the core reads it (Go's netip): stricter than QHostAddress, which takes
// octets with leading zeros, short IPv4 forms and zones.
class IpText
{
public:
    struct Endpoint
    {
        QString address;
        std::optional<int> port;
    };

    // Four decimal octets 0-255 without leading zeros, or IPv6 text without a zone.
    static bool isAddress(QStringView text);
    // An address, "/" and a prefix length of at most 32 or 128, in decimal without sign or leading zero.
    static bool isPrefix(QStringView text);
    // "1.1.1.1", "1.1.1.1:53", "2606:4700::1111", "[2606:4700::1111]" or "[2606:4700::1111]:53"; the port is
    // 1-65535. Nothing for any other text.
    static std::optional<Endpoint> parseEndpoint(QStringView text);
};
