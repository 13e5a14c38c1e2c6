#pragma once

#include <QString>

// One executable the user can pick: its image name as the system lists it, for example "chrome.exe".
struct AppEntry
{
    QString name;

    bool operator==(const AppEntry&) const = default;
};
