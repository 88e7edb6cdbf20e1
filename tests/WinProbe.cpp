// A small Windows program for the window tests, run in the same Wine prefix
// as the program under test: it finds a top-level window by its caption,
// sends it a message if asked, and prints where the window is then and what
// its controls show, as a window spy or a screen reader reads them.
//
//   lantrel_winprobe CAPTION
//   lantrel_winprobe CAPTION MESSAGE WPARAM [LEFT TOP RIGHT BOTTOM]
//
// CAPTION is the start of the caption: the first visible top-level window
// whose caption begins with it is the one. Numbers are decimal or 0x
// hexadecimal. With a rectangle, the message's LPARAM points to it in the
// window's own process, as the system places the rectangle of WM_DPICHANGED
// or WM_SIZING. It prints, in UTF-8, one line:
//
//   window LEFT TOP RIGHT BOTTOM client WIDTH HEIGHT zoomed 0|1 result N
//
// then one line for each window inside it, in the order the system keeps
// them, its place in the top-level window's client area and its text (line
// breaks in it as spaces) to the end of the line:
//
//   child CLASS LEFT TOP RIGHT BOTTOM visible 0|1 TEXT
//
// and exits with 0, or 1 when no such window is there (nothing is sent).

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>

namespace {

unsigned long Number(const wchar_t* text) {
  return std::wcstoul(text, nullptr, 0);
}

long Coordinate(const wchar_t* text) {
  return std::wcstol(text, nullptr, 0);
}

// The rectangle copied into the window's process for the time of the call.
class RemoteRect {
public:
  RemoteRect(HWND window, const RECT& rect) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    FProcess = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!FProcess)
      return;
    FAddress =
        ::VirtualAllocEx(FProcess, nullptr, sizeof rect, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (FAddress && !::WriteProcessMemory(FProcess, FAddress, &rect, sizeof rect, nullptr)) {
      ::VirtualFreeEx(FProcess, FAddress, 0, MEM_RELEASE);
      FAddress = nullptr;
    }
  }
  ~RemoteRect() {
    if (FAddress)
      ::VirtualFreeEx(FProcess, FAddress, 0, MEM_RELEASE);
    if (FProcess)
      ::CloseHandle(FProcess);
  }
  RemoteRect(const RemoteRect&) = delete;
  RemoteRect& operator=(const RemoteRect&) = delete;

  LPARAM Address() const { return reinterpret_cast<LPARAM>(FAddress); }

private:
  HANDLE FProcess = nullptr;
  void* FAddress = nullptr;
};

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

struct Printing {
  HWND top;
  std::string out;
};

BOOL CALLBACK PrintChild(HWND child, LPARAM lParam) {
  auto& printing = *reinterpret_cast<Printing*>(lParam);
  wchar_t name[64] = L"";
  ::GetClassNameW(child, name, 64);
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, printing.top, reinterpret_cast<POINT*>(&r), 2);
  std::wstring line = L"child " + std::wstring(name);
  for (const long n : {r.left, r.top, r.right, r.bottom})
    line += L" " + std::to_wstring(n);
  line += ::IsWindowVisible(child) ? L" visible 1 " : L" visible 0 ";
  // A line break inside a text would split its line.
  for (const wchar_t c : TextOf(child))
    line += c == L'\r' || c == L'\n' ? L' ' : c;
  printing.out += Utf8(line) + "\n";
  return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4 && argc != 8) {
    std::fputs("usage: lantrel_winprobe CAPTION [MESSAGE WPARAM [LEFT TOP RIGHT BOTTOM]]\n",
               stderr);
    return 2;
  }
  Search search{argv[1]};
  ::EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&search));
  HWND window = search.found;
  if (!window) {
    std::fputs("no such window\n", stderr);
    return 1;
  }
  LRESULT result = 0;
  if (argc >= 4) {
    const auto message = static_cast<UINT>(Number(argv[2]));
    const auto wParam = static_cast<WPARAM>(Number(argv[3]));
    if (argc == 8) {
      const RECT rect{Coordinate(argv[4]), Coordinate(argv[5]), Coordinate(argv[6]),
                      Coordinate(argv[7])};
      const RemoteRect remote(window, rect);
      if (!remote.Address()) {
        std::fputs("cannot place the rectangle in the window's process\n", stderr);
        return 1;
      }
      result = ::SendMessageW(window, message, wParam, remote.Address());
    } else {
      result = ::SendMessageW(window, message, wParam, 0);
    }
  }
  RECT outer{};
  RECT client{};
  ::GetWindowRect(window, &outer);
  ::GetClientRect(window, &client);
  char head[160];
  std::snprintf(head, sizeof head, "window %ld %ld %ld %ld client %ld %ld zoomed %d result %lld\n",
                outer.left, outer.top, outer.right, outer.bottom, client.right, client.bottom,
                ::IsZoomed(window) ? 1 : 0, static_cast<long long>(result));
  Printing printing{window, head};
  ::EnumChildWindows(window, PrintChild, reinterpret_cast<LPARAM>(&printing));
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), printing.out.data(),
              static_cast<DWORD>(printing.out.size()), &wrote, nullptr);
  return 0;
}
