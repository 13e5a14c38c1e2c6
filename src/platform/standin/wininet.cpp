/*
 * Keeps one set of connection options in a single shared store, which the setter replaces and the
 * query reads back. The control functions make the setter refuse, or put the store back to its
 * starting state.
 */
#include "win32/wininet.h"

#include "controls.h"

// WinINet kept in memory, so tests read back what the program applied.
namespace {

struct Store
{
    win32::ConnectionOptions options{.flags = win32::proxyTypeDirect | win32::proxyTypeAutoDetect,
                                     .proxyServer = {},
                                     .proxyBypass = {},
                                     .autoConfigUrl = std::u16string()};
    bool refusing = false;
};

Store& store()
{
    static Store instance;
    return instance;
}

} // namespace

namespace standin {

void setWinInetRefusing(bool refusing)
{
    store().refusing = refusing;
}

void resetWinInet()
{
    // A fresh Store also ends any refusal, since the flag lives beside the options.
    store() = Store{};
}

} // namespace standin

namespace win32 {

bool setConnectionOptions(const ConnectionOptions& options)
{
    Store& current = store();
    if (current.refusing) {
        return false;
    }
    // A change without a script URL keeps the stored one, while an empty but present URL replaces
    // it. The choice is made before the whole struct is overwritten.
    const std::optional<std::u16string> url =
        options.autoConfigUrl ? options.autoConfigUrl : current.options.autoConfigUrl;
    current.options = options;
    current.options.autoConfigUrl = url;
    return true;
}

std::optional<ConnectionState> queryConnectionState()
{
    const Store& current = store();
    return ConnectionState{.flags = current.options.flags,
                           .autoConfigUrl = current.options.autoConfigUrl.value_or(std::u16string())};
}

void refreshSettings() { }

} // namespace win32
