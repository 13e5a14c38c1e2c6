#pragma once

#include <optional>

#include <QString>

// The per-user folders of the program, computed in one place. Tests point them elsewhere with `override`.
class AppPaths
{
public:
    struct Folders
    {
        QString appData; // the preference store
        QString support; // the core, its configuration, pid files, backups, downloads
        QString logs;
    };

    static QString appDataDir();
    static QString supportDir();
    static QString logsDir();

    // The folder under `supportDir()` with that name, joined the platform's way.
    static QString supportPath(const QString& name);

    static void override(const Folders& folders);
    static void clearOverride();

private:
    static Folders current();
    static inline std::optional<Folders> s_override;
};
