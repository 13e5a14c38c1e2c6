#pragma once

#include <optional>

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Every file the program writes goes through here: the new content replaces the old only once it is
// complete on disk, so a failed write leaves the old file as it was.
class AtomicFile
{
public:
    static constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    static constexpr QFileDevice::Permissions privateFolder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    // Writes `data` to `path`, creating missing folders with owner-only access. Nothing on success, else the
    // sentence to show.
    static std::optional<QString> write(const QString& path, const QByteArray& data,
                                        QFileDevice::Permissions permissions = privateFile);

    // Creates `path` and its missing parents with owner-only access. Nothing on success, else the sentence.
    static std::optional<QString> makeFolder(const QString& path);
};
