#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QString>

class AppState;
class PageStack;
class QWidget;
struct HostServices;

// The shell's five pages, in the order of the sidebar and the tab bar.
enum class PageKey { connect, locations, accounts, stats, settings };

inline constexpr int pageCount = 5;

struct PageEntry
{
    PageKey key;
    char32_t icon;
    QString label;
};

// The page table the sidebar and the tab bar share.
const std::array<PageEntry, pageCount>& shellPages();

// A fresh page widget for `key`. `go` switches the shell to another page (the Connect page opens Locations,
// Locations returns to Connect after a connect); `stack` takes the full pages a page pushes.
std::unique_ptr<QWidget> makeShellPage(PageKey key, AppState& state, HostServices& host, PageStack& stack,
                                       std::function<void(PageKey)> go);
