#pragma once

#include <QString>
#include <QStringList>

// Where the engine finds the compiled application and its assets, and what the entry point receives.
// Qt carries its own Unicode tables, so unlike other engines there is no ICU data file to locate.
class EngineProject
{
public:
    // `dataFolder` is absolute: the folder "data" beside the runner.
    static EngineProject fromFolder(const QString& dataFolder);

    QString assetFolder() const { return m_assetFolder; }
    QString applicationLibrary() const { return m_applicationLibrary; }
    QStringList arguments() const { return m_arguments; }
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }

private:
    QString m_assetFolder;
    QString m_applicationLibrary;
    QStringList m_arguments;
};
