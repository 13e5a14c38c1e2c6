#pragma once

#include <functional>

// Shows the window once, after both the window manager applied its options and the root view drew its first
// frame. A start handed over before then only makes that reveal show and focus the window; one after it
// brings the window forward at once.
class RevealGate
{
public:
    // `reveal` gets whether a later start asked for the window; `activate` shows and focuses it.
    RevealGate(std::function<void(bool activated)> reveal, std::function<void()> activate);

    void windowReady();
    void firstFrame();
    void activation();
    bool revealed() const { return m_revealed; }

private:
    void maybeReveal();

    std::function<void(bool)> m_reveal;
    std::function<void()> m_activate;
    bool m_ready = false;
    bool m_drawn = false;
    bool m_activated = false;
    bool m_revealed = false;
};
