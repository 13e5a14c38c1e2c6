#pragma once

#include <optional>

#include <QList>
#include <QString>

// One entry of the tray's context menu. Labels and tooltips are plain text.
struct TrayMenuItem
{
    enum class Kind { normal, separator };

    Kind kind = Kind::normal;
    QString key{};
    QString label{};
    QString toolTip{};
    bool disabled = false;
    bool checked = false;

    static TrayMenuItem separator() { return TrayMenuItem{.kind = Kind::separator}; }
    bool operator==(const TrayMenuItem&) const = default;
};

// Receives the tray's events on a later turn of the event loop.
class TrayListener
{
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() { } // left button
    virtual void onTrayIconRightMouseDown() { }
    virtual void onTrayMenuItemClick(const TrayMenuItem& item) { (void)item; }
};

// The icon in the notification area and its context menu. Failures come back as a sentence.
class Tray
{
public:
    virtual ~Tray() = default;
    // The icon file relative to the asset folder; fails when there is no tray or the file is no icon.
    virtual std::optional<QString> setIcon(const QString& relativePath) = 0;
    virtual std::optional<QString> setContextMenu(const QList<TrayMenuItem>& items) = 0;
    virtual std::optional<QString> setToolTip(const QString& toolTip) = 0;
    // Opens the context menu at the pointer.
    virtual void popUpContextMenu() = 0;
    // Removes the icon; a later setIcon puts it back.
    virtual void destroy() = 0;

    virtual void addListener(TrayListener* listener) = 0;
    virtual void removeListener(TrayListener* listener) = 0;
};
