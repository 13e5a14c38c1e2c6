#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The bundle's asset folder ("data/assets" beside the runner): fonts, flags and icons. The entry point sets the
// folder; tests pass the bundle's.
class Assets
{
public:
    static void setFolder(const QString& folder);
    static QString folder();

    // The font files the program registers: the twelve static text instances, the four of the regional-indicator
    // fallback and, last, the icon font.
    static QStringList fontFiles();
    // Registers every font file with the application. Best effort: a missing or broken file prints one line
    // and the program goes on with system fonts. Returns how many were registered.
    static int registerFonts();

    // The flag image of a country code (trimmed, upper-cased, two ASCII letters), or an empty text when the
    // bundled set has none.
    static QString flagFile(const QString& code);
    static bool hasFlag(const QString& code);

    static QString trayIconPath();
    static QString windowIconPath();

private:
    static const QSet<QString>& flagCodes();
    static QString normalisedCode(const QString& code);
};
