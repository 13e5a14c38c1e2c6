#pragma once

#include <QString>

// Opens web pages in the system's browser.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    // Only absolute http and https URLs with a host are opened; anything else answers false and opens nothing.
    virtual bool openUrl(const QString& url) = 0;
};
