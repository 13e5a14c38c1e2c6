#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

// Unpacks the wanted files of a downloaded core archive. Safe to run off the UI thread.
class CoreArchive
{
public:
    enum class Format { zip, tarGz };

    static constexpr QFileDevice::Permissions executableMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;

    struct Request
    {
        Format format = Format::zip;
        QStringList wanted; // base names to write; others are skipped
        QString executable; // the wanted name whose path is answered
        QString folder;
        qint64 maxEntryBytes = 0;
    };

    struct Outcome
    {
        QString executablePath; // empty on failure
        QString error; // the attempt's text on failure
    };

    // Regular files only; an entry reaches the disk only under its base name, written atomically, so a
    // failure leaves the files already there as they were.
    static Outcome extract(const QByteArray& archive, const Request& request);

    // The part after the last "/" and then after the last backslash.
    static QString baseName(const QString& entryName);
};
