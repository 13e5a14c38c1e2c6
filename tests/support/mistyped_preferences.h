#pragma once

#include <array>
#include <utility>

#include <QByteArray>

namespace korvtest {

// Every key of the store with a value of another kind than its own, as a hand edit or another version leaves it.
inline constexpr std::array<std::pair<const char*, const char*>, 44> mistypedPreferences{{
    {"favourite_servers", "5"},
    {"last_server_id", "\"x\""},
    {"device_id", "5"},
    {"device_name", "5"},
    {"location_sources", "5"},
    {"source_servers", "5"},
    {"source_profiles", "5"},
    {"server_aliases", "5"},
    {"server_geo", "5"},
    {"app_bindings", "5"},
    {"xray_core_path", "5"},
    {"bypass_rules", "5"},
    {"tunnel_rules", "5"},
    {"split_mode", "5"},
    {"split_apps", "5"},
    {"system_proxy", "\"yes\""},
    {"block_ads", "\"yes\""},
    {"bypass_lan", "\"yes\""},
    {"dns_servers", "5"},
    {"http_port", "\"x\""},
    {"socks_port", "\"x\""},
    {"tunnel_mode_vpn", "\"yes\""},
    {"kill_switch", "\"yes\""},
    {"theme_mode", "5"},
    {"guard_quic", "\"yes\""},
    {"guard_lan", "\"yes\""},
    {"guard_webrtc", "\"yes\""},
    {"guard_ipv6", "\"yes\""},
    {"guard_dns", "\"yes\""},
    {"guard_timezone", "\"yes\""},
    {"auto_connect", "\"yes\""},
    {"start_minimised", "\"yes\""},
    {"close_to_tray", "\"yes\""},
    {"home_detailed", "\"yes\""},
    {"sidebar_collapsed", "\"yes\""},
    {"saved_username", "5"},
    {"saved_password", "5"},
    {"remember_me", "\"yes\""},
    {"launch_at_login", "\"yes\""},
    {"panel_base_url", "5"},
    {"auth_token", "5"},
    {"cached_profile", "5"},
    {"cached_servers", "5"},
    {"brand", "5"},
}};

// One JSON object of such keys; all of them when `only` is null.
inline QByteArray mistypedObject(const char* only = nullptr)
{
    QByteArray object = "{";
    for (const auto& [key, value] : mistypedPreferences) {
        if (only && QByteArrayView(only) != QByteArrayView(key)) {
            continue;
        }
        if (object.size() > 1) {
            object += ',';
        }
        object += '"' + QByteArray(key) + "\":" + value;
    }
    return object + '}';
}

} // namespace korvtest
