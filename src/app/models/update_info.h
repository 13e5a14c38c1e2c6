#pragma once

#include <QString>

// The answer of an update check. `empty()` is the state in which no update is known.
class UpdateInfo
{
public:
    struct Fields
    {
        bool available = false;
        QString latest{};
        QString current{};
        QString url{};
        QString notes{};
        bool mandatory = false;
        QString sha256{}; // the installer's digest in hex when the panel gives one

        bool operator==(const Fields& other) const = default;
    };

    explicit UpdateInfo(Fields fields)
        : m_f(std::move(fields))
    { }

    static UpdateInfo empty() { return UpdateInfo(Fields{}); }

    // Only over https: anything else is offered as a download page, never run.
    bool installable() const;

    bool available() const { return m_f.available; }
    const QString& latest() const { return m_f.latest; }
    const QString& current() const { return m_f.current; }
    const QString& url() const { return m_f.url; }
    const QString& notes() const { return m_f.notes; }
    bool mandatory() const { return m_f.mandatory; }
    const QString& sha256() const { return m_f.sha256; }

    bool operator==(const UpdateInfo& other) const = default;

private:
    Fields m_f;
};
