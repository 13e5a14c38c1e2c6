#include "services/secret_redaction.h"

#include <algorithm>

#include <QRegularExpression>

namespace {

constexpr qsizetype shortest = 4;

const QString redacted = QStringLiteral("\u2039redacted\u203A");

quint64 prefixKey(QStringView text, qsizetype at)
{
    quint64 key = 0;
    for (qsizetype i = 0; i < shortest; ++i) {
        key = (key << 16) | text[at + i].unicode();
    }
    return key;
}

// Tables of one bit per hash: most places of a text start no value, and most lengths tried there end none,
// which a bit says without hashing the text.
constexpr int tableBits = 18;

quint64 tableBit(quint64 hash)
{
    return (hash * 0x9E3779B97F4A7C15ULL) >> (64 - tableBits);
}

void setBit(std::vector<quint64>& table, quint64 hash)
{
    const quint64 bit = tableBit(hash);
    table[bit / 64] |= quint64(1) << (bit % 64);
}

bool hasBit(const std::vector<quint64>& table, quint64 hash)
{
    const quint64 bit = tableBit(hash);
    return (table[bit / 64] & (quint64(1) << (bit % 64))) != 0;
}

// A value's first four characters, length and last four characters.
quint64 shapeOf(quint64 start, qsizetype length, quint64 end)
{
    return start ^ (end * 0xC2B2AE3D27D4EB4FULL) ^ (quint64(length) << 40);
}

std::u16string_view viewOf(QStringView text, qsizetype at, qsizetype length)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()) + at, static_cast<size_t>(length)};
}

// One expression, so a text is scanned once for every kind, all kinds behind one word boundary. Share links go whole
// (their user part is the credential); other URLs keep scheme, host and port.
const QRegularExpression& patterns()
{
    static const QRegularExpression expression(
        QStringLiteral(
            R"(\b(?:(?<link>(?:vless|vmess|trojan|ss|ssr|socks|socks5|hysteria|hysteria2|hy2|tuic|wireguard|wg)://\S+))"
            R"(|(?<url>(?<origin>[A-Za-z][A-Za-z0-9+.-]*://)(?:[^\s/?#@]*@)?(?<host>[^\s/?#:@]+(?::\d+)?)(?<rest>[^\s]*)))"
            R"(|(?<uuid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b))"
            R"(|(?<bearer>Bearer\s+[A-Za-z0-9._~+/=-]+)))"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

QString redactPatterns(const QString& text)
{
    QString out;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = patterns().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        if (match.capturedLength(QStringLiteral("url")) > 0) {
            const bool hadUser = match.captured(QStringLiteral("url")).contains(QLatin1Char('@'));
            const QString rest = match.captured(QStringLiteral("rest"));
            out += match.captured(QStringLiteral("origin")) + match.captured(QStringLiteral("host"));
            if (hadUser || (!rest.isEmpty() && rest != QLatin1String("/"))) {
                out += QLatin1Char('/') + redacted;
            } else {
                out += rest;
            }
        } else {
            out += redacted;
        }
        copied = match.capturedEnd();
    }
    if (copied == 0) {
        return text;
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

KnownSecrets::KnownSecrets(const QStringList& values)
{
    m_values.reserve(values.size());
    for (const QString& value : values) {
        if (value.size() >= shortest) {
            m_values.push_back(value);
        }
    }
    // The views below point into these strings, which no longer move.
    for (const QString& value : m_values) {
        Bucket& bucket = m_buckets[prefixKey(value, 0)];
        if (bucket.values.insert(viewOf(value, 0, value.size())).second) {
            if (std::find(bucket.lengths.begin(), bucket.lengths.end(), value.size()) == bucket.lengths.end()) {
                bucket.lengths.push_back(value.size());
            }
        }
    }
    m_starts.assign((1 << tableBits) / 64, 0);
    m_shapes.assign((1 << tableBits) / 64, 0);
    for (auto& [key, bucket] : m_buckets) {
        std::sort(bucket.lengths.begin(), bucket.lengths.end(), std::greater<>());
        setBit(m_starts, key);
    }
    for (const QString& value : m_values) {
        setBit(m_shapes, shapeOf(prefixKey(value, 0), value.size(), prefixKey(value, value.size() - shortest)));
    }
}

qsizetype KnownSecrets::matchAt(QStringView text, qsizetype at) const
{
    if (at + shortest > text.size() || m_starts.empty()) {
        return 0;
    }
    const quint64 key = prefixKey(text, at);
    if (!hasBit(m_starts, key)) {
        return 0;
    }
    const auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        return 0;
    }
    for (const qsizetype length : found->second.lengths) {
        if (at + length <= text.size()
            && hasBit(m_shapes, shapeOf(key, length, prefixKey(text, at + length - shortest)))
            && found->second.values.contains(viewOf(text, at, length))) {
            return length;
        }
    }
    return 0;
}

QString redactSecrets(const QString& text, const KnownSecrets& known)
{
    if (known.isEmpty()) {
        return redactPatterns(text);
    }
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at + shortest <= text.size();) {
        if (const qsizetype length = known.matchAt(text, at)) {
            out += QStringView(text).mid(copied, at - copied);
            out += redacted;
            at += length;
            copied = at;
        } else {
            ++at;
        }
    }
    if (copied == 0) {
        return redactPatterns(text);
    }
    out += QStringView(text).mid(copied);
    return redactPatterns(out);
}
