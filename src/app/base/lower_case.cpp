#include "base/lower_case.h"

QString lowerCased(const QString& text)
{
    bool capitals = false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return text.toLower();
        }
        capitals = capitals || (c >= u'A' && c <= u'Z');
    }
    if (!capitals) {
        return text;
    }
    QString folded = text;
    for (QChar& c : folded) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + (u'a' - u'A'));
        }
    }
    return folded;
}
