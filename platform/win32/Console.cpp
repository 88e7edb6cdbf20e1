#include "Win.h"

#include <shellapi.h>

#include "Ansi.h"
#include "Console.h"

#include <algorithm>

namespace console {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) // out of memory: main's copy is all there is
    return {argv + std::min(argc, 1), argv + argc};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(ansi::FromWide(wide[i], teUtf8));
  ::LocalFree(wide);
  return args;
}

void Tell(const std::string& utf8, bool failure) {
  // Started from a console (cmd.exe, PowerShell): the text goes there, as a
  // console program's would.
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE out = ::GetStdHandle(failure ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    std::wstring wide = ansi::ToWide(utf8, teUtf8);
    DWORD wrote = 0;
    const bool written =
        out && out != INVALID_HANDLE_VALUE &&
        (::WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &wrote, nullptr) ||
         ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &wrote, nullptr));
    ::FreeConsole();
    if (written)
      return;
  }
  // Started from the desktop: a message box says it.
  std::wstring text = ansi::ToWide(utf8, teUtf8);
  while (!text.empty() && text.back() == L'\n')
    text.pop_back();
  ::MessageBoxW(nullptr, text.c_str(), L"Lantrel",
                MB_OK | MB_SETFOREGROUND | (failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace console
