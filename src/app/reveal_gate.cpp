#include "reveal_gate.h"

RevealGate::RevealGate(std::function<void(bool activated)> reveal, std::function<void()> activate)
    : m_reveal(std::move(reveal))
    , m_activate(std::move(activate))
{ }

void RevealGate::windowReady()
{
    m_ready = true;
    maybeReveal();
}

void RevealGate::firstFrame()
{
    m_drawn = true;
    maybeReveal();
}

void RevealGate::activation()
{
    if (m_revealed) {
        m_activate();
        return;
    }
    // Showing now would show a window without its options or root: a system frame, the wrong size.
    m_activated = true;
}

void RevealGate::maybeReveal()
{
    if (m_revealed || !m_ready || !m_drawn) {
        return;
    }
    m_revealed = true;
    m_reveal(m_activated);
}
