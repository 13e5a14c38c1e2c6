#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace korvtest {

// Moves a folder aside and puts a plain file in its place while it lives: every write into it fails, even for
// root, which ignores mode bits.
class BlockedFolder
{
public:
    explicit BlockedFolder(QString folder)
        : m_folder(std::move(folder))
        , m_moved(m_folder + QStringLiteral(".moved"))
    {
        QDir().rename(m_folder, m_moved);
        QFile file(m_folder);
        file.open(QIODevice::WriteOnly);
        file.write("in the way");
    }
    ~BlockedFolder()
    {
        QFile::remove(m_folder);
        QDir().rename(m_moved, m_folder);
    }

    BlockedFolder(const BlockedFolder&) = delete;
    BlockedFolder& operator=(const BlockedFolder&) = delete;

private:
    QString m_folder;
    QString m_moved;
};

} // namespace korvtest
