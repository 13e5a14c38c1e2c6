#include "state/app_state_support.h"

#include <QDebug>

namespace {

QCoro::Task<> report(const char* what, QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& failure) {
        qWarning().noquote() << QLatin1String(what) + QLatin1String(" failed:") << failureText(failure);
    } catch (...) {
        qWarning().noquote() << QLatin1String(what) + QLatin1String(" failed");
    }
}

} // namespace

void detach(const char* what, QCoro::Task<> task)
{
    // Detached on purpose: the caller goes on at once; the report frees itself when the task ends.
    QCoro::Task<> reporting = report(what, std::move(task));
}

QString failureText(const std::exception& failure)
{
    return QString::fromUtf8(failure.what());
}

QString failureSentence(const std::exception& failure)
{
    QString text = failureText(failure);
    static const QString prefix = QStringLiteral("Exception: ");
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0) {
        text.remove(at, prefix.size());
    }
    return text;
}
