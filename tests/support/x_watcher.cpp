#include "x_watcher.h"

#include <cstdlib>

#include <xcb/damage.h>

#include <QSocketNotifier>

namespace korvtest {

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

XWatcher::XWatcher(const QString& display, QObject* parent)
    : QObject(parent)
{
    int screenNumber = 0;
    m_connection = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("cannot connect to the X display %1").arg(display);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    m_root = screens.data->root;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        m_error = QStringLiteral("the X display %1 has no DAMAGE extension").arg(display);
        return;
    }
    m_damageEvent = damage->first_event;
    // The extension answers nothing else before its version is agreed.
    owned(xcb_damage_query_version_reply(
        m_connection, xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    m_netWmName = atom("_NET_WM_NAME");
    m_utf8String = atom("UTF8_STRING");

    const quint32 rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
    m_clockWindow = xcb_generate_id(m_connection);
    const quint32 clockEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_clockWindow, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &clockEvents);
    xcb_flush(m_connection);

    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

XWatcher::~XWatcher()
{
    m_notifier.reset();
    xcb_disconnect(m_connection);
}

void XWatcher::watchFirstDamage(const QString& title)
{
    m_title = title;
    m_firstDamage.reset();
}

quint32 XWatcher::serverTimeMs()
{
    // Only a property change brings the server's time without input.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_clockWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(m_connection);
    quint32 time = 0;
    while (auto event = owned(xcb_wait_for_event(m_connection))) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && property->window == m_clockWindow) {
            time = property->time;
            break;
        }
        handle(*event);
    }
    // Events read while waiting wake no notifier.
    readEvents();
    return time;
}

void XWatcher::readEvents()
{
    while (auto event = owned(xcb_poll_for_event(m_connection))) {
        handle(*event);
    }
    if (xcb_connection_has_error(m_connection) && m_error.isEmpty()) {
        m_error = QStringLiteral("the X connection broke");
        m_notifier->setEnabled(false);
    }
}

void XWatcher::handle(const xcb_generic_event_t& event)
{
    const quint8 type = event.response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
        const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (created.parent == m_root && created.window != m_clockWindow) {
            follow(created.window);
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        m_damages.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    } else if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto& damaged = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        onDamage(damaged.drawable, damaged.damage, damaged.timestamp);
    }
    // Errors (type 0) come from windows gone before they could be followed or read: nothing to do.
}

void XWatcher::follow(quint32 window)
{
    const quint32 damage = xcb_generate_id(m_connection);
    // One report each time the window goes from undamaged to damaged; onDamage clears it again.
    xcb_damage_create(m_connection, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(m_connection);
    m_damages[window] = damage;
}

void XWatcher::onDamage(quint32 window, quint32 damage, quint32 serverTimeMs)
{
    if (!m_title.isEmpty() && !m_firstDamage && title(window) == m_title) {
        m_firstDamage = Damage{.window = window, .serverTimeMs = serverTimeMs, .picture = grab(window)};
        // Set first: the round trip reads other events, which must not take this one's place.
        m_firstDamage->pictureTimeMs = this->serverTimeMs();
    }
    xcb_damage_subtract(m_connection, damage, XCB_NONE, XCB_NONE);
    xcb_flush(m_connection);
}

QString XWatcher::title(quint32 window)
{
    const auto netName = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_netWmName, m_utf8String, 0, 1024), nullptr));
    if (netName && xcb_get_property_value_length(netName.get()) > 0) {
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(netName.get())),
                                 xcb_get_property_value_length(netName.get()));
    }
    const auto name = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (name && xcb_get_property_value_length(name.get()) > 0) {
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(name.get())),
                                   xcb_get_property_value_length(name.get()));
    }
    return {};
}

QImage XWatcher::grab(quint32 window)
{
    const auto geometry = owned(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry) {
        return {};
    }
    const auto image = owned(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0U),
        nullptr));
    const int bytes = geometry->width * geometry->height * 4;
    // The suites' servers are 24 bits deep, 32 bits a pixel; any other picture is not read.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) != bytes) {
        return {};
    }
    return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height, geometry->width * 4,
                  QImage::Format_RGB32)
        .copy();
}

quint32 XWatcher::atom(const char* name)
{
    const auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<quint16>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : quint32(XCB_ATOM_NONE);
}

} // namespace korvtest
