#pragma once

#include <exception>
#include <string>

#include <QString>
#include <QStringList>

// A core download that failed at every source: the user's sentence and one "<host> — <reason>" per source
// tried, in order.
class CoreDownloadException : public std::exception
{
public:
    CoreDownloadException(QString message, QStringList attempts);

    QString message() const { return m_message; }
    QStringList attempts() const { return m_attempts; }
    QString toString() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    QStringList m_attempts;
    std::string m_what;
};
