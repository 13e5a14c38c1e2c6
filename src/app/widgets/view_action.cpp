#include "widgets/view_action.h"

#include <exception>

#include <QPointer>
#include <QWidget>

#include "widgets/toast.h"

namespace {

QCoro::Task<> awaitAction(QPointer<QWidget> page, QCoro::Task<> action)
{
    QString failure;
    try {
        co_await std::move(action);
    } catch (const std::exception& error) {
        failure = actionFailureText(QString::fromUtf8(error.what()));
    } catch (...) {
        failure = QStringLiteral("Something went wrong.");
    }
    if (!failure.isEmpty() && page && page->isVisible()) {
        showKorvToast(page, failure, true);
    }
}

} // namespace

QString actionFailureText(const QString& what)
{
    static const QString prefix = QStringLiteral("Exception: ");
    const QString trimmed = what.trimmed();
    return trimmed.startsWith(prefix) ? trimmed.mid(prefix.size()) : trimmed;
}

void runViewAction(QWidget* page, QCoro::Task<> action)
{
    // Detached: the task ends on its own, and reports only to a page that still lives.
    awaitAction(page, std::move(action));
}
