#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "app_state_fixture.h"

namespace korvtest {

// Runs a task the test started to its end without a nested loop of its own; `done` tells when it has.
class Pending
{
public:
    explicit Pending(QCoro::Task<> task)
        : m_done(std::make_shared<bool>(false))
    {
        drive(std::move(task), m_done);
    }
    bool done() const { return *m_done; }

private:
    static QCoro::Task<> drive(QCoro::Task<> task, std::shared_ptr<bool> done)
    {
        co_await std::move(task);
        *done = true;
    }

    std::shared_ptr<bool> m_done;
};

template<typename T>
class PendingValue
{
public:
    explicit PendingValue(QCoro::Task<T> task)
        : m_outcome(std::make_shared<std::optional<T>>())
    {
        drive(std::move(task), m_outcome);
    }
    bool done() const { return m_outcome->has_value(); }
    const T& value() const { return **m_outcome; }

private:
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> outcome)
    {
        T value = co_await std::move(task);
        *outcome = std::move(value);
    }

    std::shared_ptr<std::optional<T>> m_outcome;
};

// The text of the toast shown on `window`, "" without one.
inline QString toastText(const QWidget& window)
{
    const auto* toast = window.findChild<QWidget*>(QStringLiteral("korvToast"));
    const QLabel* label = toast ? toast->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

// Child processes not yet reaped (a read of the Run key the state started without waiting, say).
inline bool childrenRunning()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

// Lets the work a test's state started without waiting end (its child processes, its writes), so nothing of one
// test is pending when the fixture goes.
inline void settle(AppStateFixture& fixture)
{
    if (!QTest::qWaitFor([] { return !childrenRunning(); }, 20'000)) {
        qWarning("child processes still run");
    }
    QCoreApplication::processEvents();
    fixture.run(fixture.storage().flush());
    // A write's own waiter resumes on a later turn than the flush's (QCoro resumes through a queued call).
    QTest::qWait(20);
}

} // namespace korvtest
