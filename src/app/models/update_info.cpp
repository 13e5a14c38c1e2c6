#include "models/update_info.h"

#include <QUrl>

bool UpdateInfo::installable() const
{
    if (!m_f.available || m_f.url.isEmpty()) {
        return false;
    }
    const QUrl url(m_f.url, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
