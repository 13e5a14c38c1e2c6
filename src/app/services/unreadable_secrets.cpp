#include "unreadable_secrets.h"

#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view secretWords[] = {"password", "token"};

bool secretKey(std::string_view key)
{
    return key.ends_with("password") || key.ends_with("token");
}

bool mentionsSecret(std::string_view text)
{
    return text.find("password") != std::string_view::npos || text.find("token") != std::string_view::npos;
}

// The file's own form of a secret that is not there: "" for a password, null for a token.
Json emptied(std::string_view key)
{
    return key.ends_with("token") ? Json(nullptr) : Json("");
}

bool holdsSomething(const Json& value)
{
    return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

QString textOf(const std::string& value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks every secret below `value`, those in texts that hold JSON too.
void blankTree(Json& value, int& dropped)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (secretKey(it.key()) && holdsSomething(it.value())) {
                it.value() = emptied(it.key());
                ++dropped;
            } else {
                blankTree(it.value(), dropped);
            }
        }
    } else if (value.is_array()) {
        for (Json& element : value) {
            blankTree(element, dropped);
        }
    } else if (value.is_string() && mentionsSecret(value.get_ref<const std::string&>())) {
        const std::string& stored = value.get_ref<const std::string&>();
        int blanked = 0;
        const QByteArray kept =
            UnreadableSecrets::blankText(QByteArrayView(stored.data(), qsizetype(stored.size())), &blanked);
        if (blanked > 0) {
            value = kept.toStdString();
            dropped += blanked;
        }
    }
}

} // namespace

UnreadableSecrets::Taken UnreadableSecrets::fromSources(const Json& value)
{
    Taken taken{value, {}, {}, 0};
    if (taken.value.is_array()) {
        for (Json& source : taken.value) {
            if (!source.is_object()) {
                continue;
            }
            const auto id = source.find("id");
            if (id == source.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
                continue;
            }
            for (const std::string_view name : secretWords) {
                const auto found = source.find(name);
                if (found != source.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
                    taken.owned.append({textOf(id->get_ref<const std::string&>()), name == "token",
                                        textOf(found->get_ref<const std::string&>())});
                    *found = emptied(name);
                }
            }
        }
    }
    taken.ownedTaken = taken.value;
    blankTree(taken.value, taken.dropped);
    return taken;
}

QByteArray UnreadableSecrets::blankText(QByteArrayView text, int* blanked)
{
    const qsizetype size = text.size();
    QByteArray out;
    out.reserve(size);
    int count = 0;
    qsizetype copied = 0; // everything before it is in `out`
    qsizetype pos = 0;
    // Where each word occurs next at or after `pos`, found again only once passed: one scan of the text each.
    qsizetype next[std::size(secretWords)] = {};
    for (std::size_t i = 0; i < std::size(secretWords); ++i) {
        next[i] = text.indexOf(QByteArrayView(secretWords[i].data(), qsizetype(secretWords[i].size())));
    }
    while (pos < size) {
        qsizetype word = -1;
        qsizetype length = 0;
        for (std::size_t i = 0; i < std::size(secretWords); ++i) {
            const QByteArrayView name(secretWords[i].data(), qsizetype(secretWords[i].size()));
            if (next[i] >= 0 && next[i] < pos) {
                next[i] = text.indexOf(name, pos);
            }
            if (next[i] >= 0 && (word < 0 || next[i] < word)) {
                word = next[i];
                length = name.size();
            }
        }
        if (word < 0) {
            break;
        }
        pos = word + length;
        // A key: the word ends a quoted name (its quote escaped once per level of nested text), then a colon.
        qsizetype at = pos;
        while (at < size && text[at] == '\\') {
            ++at;
        }
        if (at >= size || text[at] != '"') {
            continue;
        }
        ++at;
        while (at < size && isSpace(text[at])) {
            ++at;
        }
        if (at >= size || text[at] != ':') {
            continue;
        }
        ++at;
        while (at < size && isSpace(text[at])) {
            ++at;
        }
        qsizetype quote = at;
        while (quote < size && text[quote] == '\\') {
            ++quote;
        }
        if (quote < size && text[quote] == '"') {
            // A quoted value nested `level` texts deep ends at a quote whose run of backslashes is `level` long,
            // counted modulo 2 × level + 2: longer runs of that kind are escaped quotes and backslashes inside it.
            const qsizetype level = quote - at;
            const qsizetype start = quote + 1;
            qsizetype end = size; // an unterminated value goes to the end
            for (qsizetype i = start; i < size; ++i) {
                if (text[i] != '"') {
                    continue;
                }
                qsizetype run = 0;
                while (i - run - 1 >= start && text[i - run - 1] == '\\') {
                    ++run;
                }
                if (run % (2 * level + 2) == level) {
                    end = i - level;
                    break;
                }
            }
            if (end > start) {
                out.append(text.sliced(copied, start - copied));
                copied = end;
                ++count;
            }
            pos = std::max(pos, end);
        } else if (quote == at && at < size && text[at] != '{' && text[at] != '[') {
            // A bare value, as a hand edit leaves it.
            qsizetype end = at;
            while (end < size && !isSpace(text[end]) && !QByteArrayView(",}]\\\"").contains(text[end])) {
                ++end;
            }
            const QByteArrayView bare = text.sliced(at, end - at);
            if (!bare.isEmpty() && bare != "null" && bare != "true" && bare != "false") {
                out.append(text.sliced(copied, at - copied));
                out.append("null");
                copied = end;
                ++count;
            }
            pos = std::max(pos, end);
        }
    }
    out.append(text.sliced(copied));
    if (blanked) {
        *blanked = count;
    }
    return out;
}
