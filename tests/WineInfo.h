#pragma once
// Whether a Windows test program runs under Wine, and which: where Wine
// differs from Windows, a test checks what the Wine it runs on does and says
// so with this version, rather than skip the check.
#include <windows.h>

#include <string>

namespace wineinfo {

// "8.0" under Wine; empty on Windows itself.
inline std::string Version() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr)
    return {};
  using GetVersion = const char*(__cdecl*)();
  const auto get = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  return get != nullptr ? std::string(get()) : std::string();
}

inline bool UnderWine() {
  return !Version().empty();
}

} // namespace wineinfo
