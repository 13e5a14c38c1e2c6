#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include <xcb/xcb.h>

#include <QImage>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace korvtest {

// Watches the top-level windows of an X server (an `XSession`'s display) from a connection of its own, on the
// event loop: the first time a window of a given title is drawn to (the DAMAGE extension), with the server's
// time of it and one picture of the window taken then. Times are the server's milliseconds, so a child's start
// and its first frame are read on one clock, however late this process runs.
class XWatcher : public QObject
{
    Q_OBJECT

public:
    // The window and the moment it was first drawn to, and what it showed when this process took its picture,
    // at `pictureTimeMs` (a loaded machine runs this process late).
    struct Damage
    {
        quint32 window = 0;
        quint32 serverTimeMs = 0;
        QImage picture;
        quint32 pictureTimeMs = 0;
    };

    explicit XWatcher(const QString& display, QObject* parent = nullptr);
    ~XWatcher() override;

    XWatcher(const XWatcher&) = delete;
    XWatcher& operator=(const XWatcher&) = delete;

    // Empty when connected and the server has the DAMAGE extension; else why not.
    QString error() const { return m_error; }

    // Watches for the first damage of a window titled `title` from now on; forgets an earlier one.
    void watchFirstDamage(const QString& title);
    const std::optional<Damage>& firstDamage() const { return m_firstDamage; }

    // The server's time now (a round trip), to set against `Damage::serverTimeMs`.
    quint32 serverTimeMs();
    // One picture of the window as it is now; null when it cannot be read.
    QImage grab(quint32 window);

private:
    void readEvents();
    void handle(const xcb_generic_event_t& event);
    void follow(quint32 window);
    void onDamage(quint32 window, quint32 damage, quint32 serverTimeMs);
    QString title(quint32 window);
    quint32 atom(const char* name);

    QString m_error;
    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_root = 0;
    // A window of our own whose property changes give the server's time.
    quint32 m_clockWindow = 0;
    quint8 m_damageEvent = 0;
    quint32 m_netWmName = 0;
    quint32 m_utf8String = 0;
    // Each followed window and its damage object.
    std::unordered_map<quint32, quint32> m_damages;
    QString m_title;
    std::optional<Damage> m_firstDamage;
};

} // namespace korvtest
