#include "services/assets.h"

#include <cstdio>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>

namespace {

const QString regionalFamily = QStringLiteral("RegionalLetters");

QString& folderValue()
{
    static QString folder;
    return folder;
}

// Listed once per folder: the flag lookup runs on every paint of a flag view.
std::optional<QSet<QString>>& flagCache()
{
    static std::optional<QSet<QString>> codes;
    return codes;
}

} // namespace

void Assets::setFolder(const QString& folder)
{
    folderValue() = folder;
    flagCache().reset();
}

QString Assets::folder()
{
    return folderValue();
}

QStringList Assets::fontFiles()
{
    QStringList files;
    const QDir fonts(QDir(folder()).filePath(QStringLiteral("fonts")));
    for (const char* family : {"DMSans", "JetBrainsMono", "SpaceGrotesk", "RegionalLetters"}) {
        for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"}) {
            files.append(fonts.filePath(QStringLiteral("%1-%2.ttf").arg(QLatin1String(family), QLatin1String(style))));
        }
    }
    files.append(fonts.filePath(QStringLiteral("MaterialIcons-Regular.ttf")));
    return files;
}

int Assets::registerFonts()
{
    int registered = 0;
    for (const QString& file : fontFiles()) {
        if (QFontDatabase::addApplicationFont(file) < 0) {
            std::fprintf(stderr, "fonts unavailable: %s\n", qPrintable(QDir::toNativeSeparators(file)));
            continue;
        }
        ++registered;
    }
    // Every text family falls back to the regional-indicator capitals before any system font: a flag emoji shows
    // as its two letters, as on Windows, not as boxes, wherever no flag picture is painted (a field being typed in).
    for (const char* family : {"DMSans", "JetBrainsMono", "SpaceGrotesk"}) {
        if (!QFont::substitutes(QLatin1String(family)).contains(regionalFamily, Qt::CaseInsensitive)) {
            QFont::insertSubstitution(QLatin1String(family), regionalFamily);
        }
    }
    return registered;
}

QString Assets::normalisedCode(const QString& code)
{
    const QString upper = code.trimmed().toUpper();
    if (upper.size() != 2) {
        return {};
    }
    for (const QChar c : upper) {
        if (c < u'A' || c > u'Z') {
            return {};
        }
    }
    return upper;
}

const QSet<QString>& Assets::flagCodes()
{
    std::optional<QSet<QString>>& cache = flagCache();
    if (!cache) {
        QSet<QString> codes;
        const QDir flags(QDir(folder()).filePath(QStringLiteral("flags")));
        for (const QString& name : flags.entryList({QStringLiteral("*.svg")}, QDir::Files)) {
            const QString code = normalisedCode(QFileInfo(name).completeBaseName());
            if (!code.isEmpty()) {
                codes.insert(code);
            }
        }
        cache = std::move(codes);
    }
    return *cache;
}

QString Assets::flagFile(const QString& code)
{
    const QString normalised = normalisedCode(code);
    if (normalised.isEmpty() || !flagCodes().contains(normalised)) {
        return {};
    }
    // Built from the listed code only, never from the caller's text.
    return QDir(folder()).filePath(QStringLiteral("flags/%1.svg").arg(normalised.toLower()));
}

bool Assets::hasFlag(const QString& code)
{
    return !flagFile(code).isEmpty();
}

QString Assets::trayIconPath()
{
    return QDir(folder()).filePath(QStringLiteral("icons/tray.ico"));
}

QString Assets::windowIconPath()
{
    return QDir(folder()).filePath(QStringLiteral("icons/app.ico"));
}
