#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include <QObject>

// Runs asynchronous actions one at a time, in the order `run` was called. An action's failure goes to its own
// caller and never blocks the next one.
class Mutex : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>()>;

    explicit Mutex(QObject* parent = nullptr);

    QCoro::Task<> run(Action action);

    // An action is running or waiting.
    bool busy() const { return m_serving != m_next; }

signals:
    void advanced();

private:
    quint64 m_next = 0;
    quint64 m_serving = 0;
};
