#include "test_main.h"

#include <QDir>

namespace korvtest {

TestHome::TestHome()
{
    if (!m_dir.isValid()) {
        qFatal("test home: cannot create a temporary folder");
    }
    const QDir root(m_dir.path());
    const QList<std::pair<const char*, QString>> folders = {
        {"HOME", QStringLiteral("home")},
        {"XDG_CONFIG_HOME", QStringLiteral("home/.config")},
        {"XDG_DATA_HOME", QStringLiteral("home/.local/share")},
        {"XDG_CACHE_HOME", QStringLiteral("home/.cache")},
        {"XDG_STATE_HOME", QStringLiteral("home/.local/state")},
    };
    for (const auto& [variable, relative] : folders) {
        const QString path = root.filePath(relative);
        root.mkpath(relative);
        qputenv(variable, QFile::encodeName(path));
    }
}

} // namespace korvtest
