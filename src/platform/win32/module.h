#pragma once

#include <windows.h>

namespace win32 {

// A system library loaded for the duration of one call, with its exports looked up by name.
class Module
{
public:
    explicit Module(const wchar_t* name)
        : m_module(LoadLibraryW(name))
    { }
    ~Module()
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    template<typename Function>
    Function get(const char* name) const
    {
        if (!m_module) {
            return nullptr;
        }
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

private:
    HMODULE m_module;
};

} // namespace win32
