#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

// The system's protected per-user credential store (Credential Manager on Windows, the Secret Service
// elsewhere) under one service name. Never falls back to a plain file.
class CredentialStore
{
public:
    struct Entry
    {
        enum class State { found, notFound, failed };
        State state = State::failed;
        QString value; // when found
        QString reason; // when failed
    };

    explicit CredentialStore(QString service)
        : m_service(std::move(service))
    { }

    const QString& service() const { return m_service; }

    QCoro::Task<Entry> read(const QString& key) const;
    // Nothing on success, else the store's reason.
    QCoro::Task<std::optional<QString>> write(const QString& key, const QString& value) const;
    // A missing entry counts as removed.
    QCoro::Task<std::optional<QString>> remove(const QString& key) const;

private:
    QString m_service;
};
