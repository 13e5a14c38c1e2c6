#pragma once

#include <QString>

#include "base/json_text.h"

// One executable bound to one server for the per-app tunnels.
class AppBinding
{
public:
    struct Fields
    {
        QString id{};
        QString process{}; // executable name, trimmed
        QString serverUid{};
        QString label{};
        bool enabled = true;
    };

    explicit AppBinding(Fields fields)
        : m_f(std::move(fields))
    { }

    // Throws RecordError on a value of the wrong kind.
    static AppBinding fromJson(const Json& object);
    Json toJson() const;

    QString displayLabel() const;

    const QString& id() const { return m_f.id; }
    const QString& process() const { return m_f.process; }
    const QString& serverUid() const { return m_f.serverUid; }
    const QString& label() const { return m_f.label; }
    bool enabled() const { return m_f.enabled; }
    const Fields& fields() const { return m_f; }

private:
    Fields m_f;
};

// "bind_" and a fresh stamp.
QString newBindingId();
