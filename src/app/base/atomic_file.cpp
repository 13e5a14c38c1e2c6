#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString failure(const QString& path, const QString& reason)
{
    return QStringLiteral("The file %1 could not be written: %2.").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

std::optional<QString> AtomicFile::makeFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return std::nullopt;
    }
    if (info.exists()) {
        return QStringLiteral("The folder %1 could not be created: a file of that name is in the way.")
            .arg(QDir::toNativeSeparators(path));
    }
    // Create parent by parent so that each new folder gets owner-only access, not the umask's.
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath()) {
        if (auto error = makeFolder(parent)) {
            return error;
        }
    }
    if (!QDir().mkdir(info.absoluteFilePath(), privateFolder) && !QFileInfo(path).isDir()) {
        return QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(path));
    }
    return std::nullopt;
}

std::optional<QString> AtomicFile::write(const QString& path, const QByteArray& data,
                                         QFileDevice::Permissions permissions)
{
    if (auto error = makeFolder(QFileInfo(path).absolutePath())) {
        return failure(path, QStringLiteral("its folder is missing and could not be created"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(path, file.errorString());
    }
    // Permissions go on the temporary file before it takes the final name, so no reader ever sees the
    // content with looser access.
    if (!file.setPermissions(permissions)) {
        file.cancelWriting();
        return failure(path, QStringLiteral("its access rights could not be set"));
    }
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failure(path, reason);
    }
    if (!file.commit()) {
        return failure(path, file.errorString());
    }
    return std::nullopt;
}
