/*
 * Turns the body of a release answer into a version and one asset's digest, rejecting the whole
 * answer when the tag is unfit but accepting it when the asset or its digest is absent.
 */
#include "core_release.h"

#include <QRegularExpression>

#include "base/json_text.h"

namespace {

constexpr qsizetype maxTagLength = 64;

bool usableTag(const QString& tag)
{
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    return !tag.isEmpty() && tag.size() <= maxTagLength && !tag.contains(QLatin1Char('/'))
        && !tag.contains(QLatin1Char('\\')) && !tag.contains(QLatin1String("..")) && !tag.contains(blanks);
}

QString digestOf(const Json& asset)
{
    static const QRegularExpression sha256(QStringLiteral("^sha256:([0-9a-fA-F]{64})$"));
    // The key is tested first because `[]` on a const object needs it to exist.
    if (!asset.contains("digest") || !asset["digest"].is_string()) {
        return {};
    }
    const auto match = sha256.match(JsonText::fromStd(asset["digest"].get<std::string>()));
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

} // namespace

std::optional<CoreRelease> CoreRelease::fromJson(QByteArrayView body,
                                                 const std::function<QString(const QString&)>& assetFor)
{
    const std::optional<Json> json = JsonText::parse(body);
    if (!json || !json->is_object() || !json->contains("tag_name") || !(*json)["tag_name"].is_string()) {
        return std::nullopt;
    }
    QString tag = JsonText::fromStd((*json)["tag_name"].get<std::string>());
    // One "v" goes before the check: "v1.2.3" gives "1.2.3", while a bare "v" becomes empty and is
    // rejected.
    if (tag.startsWith(QLatin1Char('v'))) {
        tag.remove(0, 1);
    }
    if (!usableTag(tag)) {
        return std::nullopt;
    }
    CoreRelease release{.version = tag, .sha256 = {}};
    const QString asset = assetFor(tag);
    // The default covers only a missing key; null or another non-array value comes back unchanged,
    // hence the test below.
    const Json assets = json->value("assets", Json::array());
    if (assets.is_array()) {
        for (const Json& entry : assets) {
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string()
                && JsonText::fromStd(entry["name"].get<std::string>()) == asset) {
                release.sha256 = digestOf(entry);
                // The first entry with this name decides, even if its digest is unusable.
                break;
            }
        }
    }
    return release;
}
