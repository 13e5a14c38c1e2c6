/*
 * Unpacks a core archive held in memory. extract() walks the entries once with libarchive, reduces
 * each regular file's name to its base name and writes the wanted ones into a single folder. Size
 * limits are checked before a file is written, and failures come back as text in the Outcome. No
 * state is kept between calls.
 */
#include "core_archive.h"

#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>

#include "base/atomic_file.h"

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

constexpr QFileDevice::Permissions libraryMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

CoreArchive::Outcome failed(const QString& error)
{
    return {.executablePath = {}, .error = error};
}

} // namespace

QString CoreArchive::baseName(const QString& entryName)
{
    // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole name. "a/b\c.exe"
    // becomes "b\c.exe" here and "c.exe" on the next line.
    const QString afterSlash = entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
    return afterSlash.mid(afterSlash.lastIndexOf(QLatin1Char('\\')) + 1);
}

CoreArchive::Outcome CoreArchive::extract(const QByteArray& bytes, const Request& request)
{
    // libarchive reads the caller's bytes in place, so `bytes` must outlive the reader; the smart
    // pointer frees the reader on every return below.
    const ArchivePtr reader(archive_read_new(), &archive_read_free);
    if (request.format == Format::tarGz) {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    } else {
        archive_read_support_format_zip(reader.get());
    }
    if (archive_read_open_memory(reader.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != ARCHIVE_OK) {
        return failed(QStringLiteral("archive could not be read"));
    }
    QString executablePath;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // A warning still leaves a usable entry; any other status ends the run.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return failed(QStringLiteral("archive is corrupt"));
        }
        // Links, devices and folders never reach the disk.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            continue;
        }
        const char* rawName = archive_entry_pathname_utf8(entry);
        if (!rawName) {
            rawName = archive_entry_pathname(entry);
        }
        const QString name = baseName(QString::fromUtf8(rawName ? rawName : ""));
        if (!request.wanted.contains(name)) {
            continue;
        }
        // The stated size can be absent, so this is only an early refusal; the read loop counts
        // the real bytes.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > request.maxEntryBytes) {
            return failed(QStringLiteral("%1 in the archive is too large").arg(name));
        }
        QByteArray content;
        char buffer[64 * 1024];
        while (true) {
            const la_ssize_t read = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (read < 0) {
                return failed(QStringLiteral("archive is corrupt"));
            }
            if (read == 0) {
                break;
            }
            // Tested before appending, so the content never exceeds the limit: with 100000 allowed
            // and 65536 held, a piece of 34465 is refused.
            if (content.size() + read > request.maxEntryBytes) {
                return failed(QStringLiteral("%1 in the archive is too large").arg(name));
            }
            content.append(buffer, read);
        }
        const QString path = QDir::toNativeSeparators(QDir(request.folder).filePath(name));
        const bool isExecutable = name == request.executable;
        if (const auto error = AtomicFile::write(path, content, isExecutable ? executableMode : libraryMode)) {
            return failed(*error);
        }
        if (isExecutable) {
            executablePath = path;
        }
    }
    // Writing only a library is not enough: without the executable the run counts as failed.
    if (executablePath.isEmpty()) {
        return failed(QStringLiteral("archive did not contain ") + request.executable);
    }
    return {.executablePath = executablePath, .error = {}};
}
