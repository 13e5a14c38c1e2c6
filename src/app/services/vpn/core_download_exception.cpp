/*
 * Fills the download failure; m_what is converted from the already initialised m_message.
 */
#include "core_download_exception.h"

CoreDownloadException::CoreDownloadException(QString message, QStringList attempts)
    : m_message(std::move(message))
    , m_attempts(std::move(attempts))
    , m_what(m_message.toStdString())
{ }
