#include "services/ip_text.h"

#include "base/hex_digit.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A decimal number without sign or leading zero, at most `max`; -1 otherwise.
int decimal(QStringView text, int max)
{
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == QLatin1Char('0'))) {
        return -1;
    }
    int value = 0;
    for (const QChar c : text) {
        if (!isDigit(c)) {
            return -1;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= max ? value : -1;
}

bool isIpv4(QStringView text)
{
    int fields = 0;
    for (const QStringView field : text.tokenize(QLatin1Char('.'))) {
        if (++fields > 4 || field.size() > 3 || decimal(field, 255) < 0) {
            return false;
        }
    }
    return fields == 4;
}

// RFC 4291 text: groups of 1-4 hex digits, at most one "::" standing for at least one zero group, an
// embedded IPv4 address only in the last 32 bits.
bool isIpv6(QStringView text)
{
    int groups = 0;
    bool ellipsis = false;
    if (text.startsWith(QLatin1String("::"))) {
        ellipsis = true;
        text = text.mid(2);
        if (text.isEmpty()) {
            return true;
        }
    }
    while (groups < 8) {
        qsizetype digits = 0;
        while (digits < text.size() && hexDigitValue(text[digits]) >= 0) {
            if (++digits > 4) {
                return false;
            }
        }
        if (digits < text.size() && text[digits] == QLatin1Char('.')) {
            if ((!ellipsis && groups != 6) || groups > 6 || !isIpv4(text)) {
                return false;
            }
            groups += 2;
            text = {};
            break;
        }
        if (digits == 0) {
            return false;
        }
        ++groups;
        text = text.mid(digits);
        if (text.isEmpty()) {
            break;
        }
        if (text.front() != QLatin1Char(':') || text.size() == 1) {
            return false;
        }
        text = text.mid(1);
        if (text.front() == QLatin1Char(':')) {
            if (ellipsis) {
                return false;
            }
            ellipsis = true;
            text = text.mid(1);
            if (text.isEmpty()) {
                break;
            }
        }
    }
    if (!text.isEmpty()) {
        return false;
    }
    return ellipsis ? groups < 8 : groups == 8;
}

} // namespace

bool IpText::isAddress(QStringView text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('.')) {
            return isIpv4(text);
        }
        if (c == QLatin1Char(':')) {
            return isIpv6(text);
        }
    }
    return false;
}

bool IpText::isPrefix(QStringView text)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return false;
    }
    const QStringView address = text.left(slash);
    if (!isAddress(address)) {
        return false;
    }
    const int maxBits = address.contains(QLatin1Char(':')) ? 128 : 32;
    return decimal(text.mid(slash + 1), maxBits) >= 0;
}

std::optional<IpText::Endpoint> IpText::parseEndpoint(QStringView text)
{
    QStringView address = text;
    QStringView port;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        address = text.mid(1, close - 1);
        const QStringView rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != QLatin1Char(':')) {
                return std::nullopt;
            }
            port = rest.mid(1);
            hasPort = true;
        }
        if (!isIpv6(address)) {
            return std::nullopt;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        address = text.left(colon);
        port = text.mid(colon + 1);
        hasPort = true;
        if (!isIpv4(address)) {
            return std::nullopt;
        }
    } else if (!isAddress(address)) {
        return std::nullopt;
    }
    Endpoint endpoint{.address = address.toString(), .port = std::nullopt};
    if (hasPort) {
        const int value = decimal(port, 65535);
        if (value < 1) {
            return std::nullopt;
        }
        endpoint.port = value;
    }
    return endpoint;
}
