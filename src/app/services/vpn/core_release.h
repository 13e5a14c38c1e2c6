#pragma once

#include <functional>
#include <optional>

#include <QByteArrayView>
#include <QString>

// One release of the core as the code host's release API describes it.
struct CoreRelease
{
    QString version; // the tag without a leading "v"
    QString sha256; // lower-case hex digest of the asset, empty when none was published

    // Reads a release answer; `assetFor` names the asset of a version. Nothing for text that is not a release
    // object or whose tag is unusable ("/", "..", blanks, over 64 characters). A missing or malformed digest
    // leaves `sha256` empty.
    static std::optional<CoreRelease> fromJson(QByteArrayView body,
                                               const std::function<QString(const QString&)>& assetFor);
};
