// What a window shows as words, read the way a screen reader or a window
// spy reads them: for the first top-level window whose caption begins with
// the text given, each of its child windows that is visible, one a line,
// "CLASS<TAB>TEXT", in UTF-8 on the standard output. The window test runs it
// under Wine beside the program to read what no clipboard holds (the find
// bar's count). Exit status 1 when no such window is there.
//   lantrel_windowtext.exe CAPTION-PREFIX
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  DWORD_PTR copied = 0;
  // Another process's window: the system carries the message across, and a
  // program that does not answer within the time leaves the text empty.
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer),
                             reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied))
    return {};
  return std::wstring(buffer, std::min<std::size_t>(copied, std::size(buffer) - 1));
}

std::string Utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
  return out;
}

struct Search {
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CALLBACK TopLevel(HWND window, LPARAM lParam) {
  auto& search = *reinterpret_cast<Search*>(lParam);
  if (::IsWindowVisible(window) && TextOf(window).starts_with(search.prefix)) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK Child(HWND window, LPARAM lParam) {
  if (!::IsWindowVisible(window))
    return TRUE;
  wchar_t className[256] = {};
  ::GetClassNameW(window, className, static_cast<int>(std::size(className)));
  std::wstring line = className;
  line += L'\t';
  // A line break inside a text would split its line.
  for (const wchar_t c : TextOf(window))
    line += c == L'\r' || c == L'\n' ? L' ' : c;
  line += L'\n';
  *reinterpret_cast<std::string*>(lParam) += Utf8(line);
  return TRUE;
}

} // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count != 2)
    return 2;
  Search search{args[1]};
  ::LocalFree(args);
  ::EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr)
    return 1;
  std::string out;
  ::EnumChildWindows(search.found, Child, reinterpret_cast<LPARAM>(&out));
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote,
              nullptr);
  return 0;
}
