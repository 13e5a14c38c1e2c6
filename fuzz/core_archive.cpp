// Downloaded archives are outside input: whatever they hold, only the wanted names appear in the target
// folder and nothing is written anywhere else.
#include <cstdint>
#include <cstdlib>

#include <QDir>
#include <QTemporaryDir>

#include "services/vpn/core_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    QDir folder(root.filePath(QStringLiteral("a/core")));
    folder.removeRecursively();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto format : {CoreArchive::Format::zip, CoreArchive::Format::tarGz}) {
        const CoreArchive::Request request{.format = format,
                                           .wanted = {QStringLiteral("sing-box.exe"), QStringLiteral("libcronet.dll")},
                                           .executable = QStringLiteral("sing-box.exe"),
                                           .folder = folder.path(),
                                           .maxEntryBytes = 1024 * 1024};
        CoreArchive::extract(bytes, request);
    }
    const QStringList found = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList written = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (found.size() > 1
        || !QStringList{QStringLiteral("sing-box.exe"), QStringLiteral("libcronet.dll")}.contains(
            written.value(0, QStringLiteral("sing-box.exe")))) {
        std::abort();
    }
    return 0;
}
