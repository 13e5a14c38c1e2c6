/*
 * Lists the running programs by asking the Windows tasklist command for CSV and reducing its
 * output to image names. running() runs the command and passes the text to parse(), which splits
 * each line with csvCells() and filters the first cell through excludedNames(). Comparisons are
 * made on lower-case keys, while the entries keep the spelling tasklist gave.
 */
#include "app_list.h"

#include <algorithm>

#include "services/command_runner.h"
#include "services/executable_name.h"

QCoro::Task<QList<AppEntry>> AppList::running()
{
    // CSV without a header row, as parse() would take a header's first cell for a program.
    const QStringList arguments{QStringLiteral("/FO"), QStringLiteral("CSV"), QStringLiteral("/NH")};
    const CommandResult result = co_await CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::tasklist),
                                                             arguments, CommandRunner::defaultLimit);
    if (!result.succeeded()) {
        co_return QList<AppEntry>();
    }
    const auto text = result.outputText();
    if (!text) {
        co_return QList<AppEntry>();
    }
    co_return parse(*text);
}

QList<AppEntry> AppList::parse(const QString& output)
{
    QList<AppEntry> entries;
    QSet<QString> seen;
    for (const QStringView line : QStringView(output).split(u'\n')) {
        const QStringList cells = csvCells(line);
        if (cells.isEmpty()) {
            continue;
        }
        // Trimming also removes the carriage return of a blank line, which then counts as empty
        // and is skipped.
        const QString name = cells.first().trimmed();
        const QString key = name.toLower();
        if (name.isEmpty() || excludedNames().contains(key) || seen.contains(key)) {
            continue;
        }
        // A program with several processes is listed once, in the spelling seen first.
        seen.insert(key);
        entries.append(AppEntry{name});
    }
    std::sort(entries.begin(), entries.end(),
              [](const AppEntry& a, const AppEntry& b) { return a.name.toLower() < b.name.toLower(); });
    return entries;
}

// Commas inside quotes stay in the cell: "a.exe","1,024 K" gives the two cells a.exe and 1,024 K.
QStringList AppList::csvCells(QStringView line)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            cells.append(cell);
            cell.clear();
        } else {
            cell.append(c);
        }
    }
    // The last cell has no comma after it and is added here; an empty line therefore gives no
    // cells.
    if (!cell.isEmpty()) {
        cells.append(cell);
    }
    return cells;
}

// Built once, on first use. New names must be lower case, because parse() looks them up by
// lower-case key.
const QSet<QString>& AppList::excludedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set{
            "system",
            "system idle process",
            "registry",
            "memory compression",
            "smss.exe",
            "csrss.exe",
            "wininit.exe",
            "winlogon.exe",
            "services.exe",
            "lsass.exe",
            "svchost.exe",
            "fontdrvhost.exe",
            "dwm.exe",
            "sihost.exe",
            "taskhostw.exe",
            "ctfmon.exe",
            "conhost.exe",
            "dllhost.exe",
            "runtimebroker.exe",
            "searchindexer.exe",
            "searchhost.exe",
            "shellexperiencehost.exe",
            "startmenuexperiencehost.exe",
            "textinputhost.exe",
            "audiodg.exe",
            "wudfhost.exe",
            "spoolsv.exe",
            "taskmgr.exe",
            "explorer.exe",
            "applicationframehost.exe",
            "backgroundtaskhost.exe",
            "wmiprvse.exe",
            "securityhealthservice.exe",
            "securityhealthsystray.exe",
            "sppsvc.exe",
            "lsaiso.exe",
            "wlanext.exe",
            "sedsvc.exe",
            "msmpeng.exe",
            "nissrv.exe",
        };
        // The proxy cores, named as this system names executables.
        set.insert(executableName(u"sing-box").toLower());
        set.insert(executableName(u"xray").toLower());
        return set;
    }();
    return names;
}
