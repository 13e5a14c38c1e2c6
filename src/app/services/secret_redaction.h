#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QString>
#include <QStringList>

// Values that must never reach a report or the screen, gathered once so that a text is scanned in one pass
// however many there are (the credentials and links of thousands of servers).
class KnownSecrets
{
public:
    KnownSecrets() = default;
    // Values shorter than 4 characters are too likely to be ordinary words and are left out.
    explicit KnownSecrets(const QStringList& values);

    bool isEmpty() const { return m_values.empty(); }
    // The length of the longest known value that starts at `at` in `text`, or 0.
    qsizetype matchAt(QStringView text, qsizetype at) const;

private:
    struct Bucket
    {
        std::vector<qsizetype> lengths; // longest first
        std::unordered_set<std::u16string_view> values;
    };

    std::vector<QString> m_values;
    // By the first four characters.
    std::unordered_map<quint64, Bucket> m_buckets;
    // Bits of the buckets' keys, and of every value's start, length and end.
    std::vector<quint64> m_starts;
    std::vector<quint64> m_shapes;
};

// The text with secrets replaced by "‹redacted›": the known values, UUIDs, share links, "Bearer" tokens and
// everything of a URL after its scheme and host.
QString redactSecrets(const QString& text, const KnownSecrets& known = {});
