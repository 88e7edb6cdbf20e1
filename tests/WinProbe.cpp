// A small Windows program for the window tests, run in the same Wine prefix
// as the program under test: it finds a top-level window by its caption,
// sends it a message if asked, and prints where the window is then.
//
//   lantrel_winprobe CAPTION
//   lantrel_winprobe CAPTION MESSAGE WPARAM [LEFT TOP RIGHT BOTTOM]
//
// Numbers are decimal or 0x hexadecimal. With a rectangle, the message's
// LPARAM points to it in the window's own process, as the system places the
// rectangle of WM_DPICHANGED or WM_SIZING. It prints one line:
//
//   window LEFT TOP RIGHT BOTTOM client WIDTH HEIGHT zoomed 0|1 result N
//
// then one line for each window inside it, in the order the system keeps
// them, its place in the top-level window's client area:
//
//   child CLASS LEFT TOP RIGHT BOTTOM visible 0|1
//
// and exits with 0, or 1 when no such window is there (nothing is sent).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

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

BOOL CALLBACK PrintChild(HWND child, LPARAM top) {
  wchar_t name[64] = L"";
  ::GetClassNameW(child, name, 64);
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, reinterpret_cast<HWND>(top), reinterpret_cast<POINT*>(&r), 2);
  std::printf("child %ls %ld %ld %ld %ld visible %d\n", name, r.left, r.top, r.right, r.bottom,
              ::IsWindowVisible(child) ? 1 : 0);
  return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4 && argc != 8) {
    std::fputs("usage: lantrel_winprobe CAPTION [MESSAGE WPARAM [LEFT TOP RIGHT BOTTOM]]\n",
               stderr);
    return 2;
  }
  HWND window = ::FindWindowW(nullptr, argv[1]);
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
  std::printf("window %ld %ld %ld %ld client %ld %ld zoomed %d result %lld\n", outer.left,
              outer.top, outer.right, outer.bottom, client.right, client.bottom,
              ::IsZoomed(window) ? 1 : 0, static_cast<long long>(result));
  ::EnumChildWindows(window, PrintChild, reinterpret_cast<LPARAM>(window));
  return 0;
}
