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

std::u16string_view viewOf(QStringView text, qsizetype at, qsizetype length)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()) + at, static_cast<size_t>(length)};
}

// One expression, so a text is scanned once for every kind. Share links go whole (their user part is the
// credential); other URLs keep scheme, host and port.
const QRegularExpression& patterns()
{
    static const QRegularExpression expression(
        QStringLiteral(
            R"((?<link>\b(?:vless|vmess|trojan|ss|ssr|socks|socks5|hysteria|hysteria2|hy2|tuic|wireguard|wg)://\S+))"
            R"(|(?<url>\b(?<origin>[A-Za-z][A-Za-z0-9+.-]*://)(?:[^\s/?#@]*@)?(?<host>[^\s/?#:@]+(?::\d+)?)(?<rest>[^\s]*)))"
            R"(|(?<uuid>\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b))"
            R"(|(?<bearer>\bBearer\s+[A-Za-z0-9._~+/=-]+))"),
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
    for (auto& [key, bucket] : m_buckets) {
        std::sort(bucket.lengths.begin(), bucket.lengths.end(), std::greater<>());
    }
}

qsizetype KnownSecrets::matchAt(QStringView text, qsizetype at) const
{
    if (at + shortest > text.size()) {
        return 0;
    }
    const auto found = m_buckets.find(prefixKey(text, at));
    if (found == m_buckets.end()) {
        return 0;
    }
    for (const qsizetype length : found->second.lengths) {
        if (at + length <= text.size() && found->second.values.contains(viewOf(text, at, length))) {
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
