/*
 * Joins the fixed names of the asset folder and application library onto a data folder; nothing is
 * checked here, so a missing library shows up only in Engine::load.
 */
#include "engine_project.h"

#include <QDir>

namespace {

QString applicationLibraryName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("app.dll");
#else
    return QStringLiteral("libapp.so");
#endif
}

} // namespace

EngineProject EngineProject::fromFolder(const QString& dataFolder)
{
    const QDir data(dataFolder);
    EngineProject project;
    project.m_assetFolder = data.filePath(QStringLiteral("assets"));
    project.m_applicationLibrary = data.filePath(applicationLibraryName());
    return project;
}
