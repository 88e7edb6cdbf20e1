// The Windows program in a real window: lantrel.exe under Wine, on a virtual
// X server this test starts (with a window manager, as a desktop has one),
// in a Wine prefix it makes afresh, driven with xdotool the way a person
// types, against loopback peers on this (Linux) side. What the window shows
// is read two ways: its text through the clipboard (select all, copy, read
// the X clipboard that Wine feeds), its colours from the X server's frame
// buffer.
//
// The program is named by LANTREL_EXE, which the windows build's ctest sets.

#include "ScriptedPeer.h"

#include <doctest/doctest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Lines as a failed check shows them, one a line.
template <> struct doctest::StringMaker<std::vector<std::string>> {
  static doctest::String convert(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
      all += "\n  " + line;
    return all.c_str();
  }
};

namespace {

using namespace std::chrono_literals;

// Long enough for any machine: every wait below ends as soon as what it
// waits for is there.
constexpr auto Patience = 60s;

std::string Required(const char* name) {
  const char* value = std::getenv(name);
  REQUIRE_MESSAGE(value != nullptr, name << " is not set (run the test with ctest)");
  return value;
}

// A program started in the background, ended (and reaped) with its object.
class Process {
public:
  explicit Process(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed = posix_spawnp(&FPid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    REQUIRE_MESSAGE(failed == 0, "cannot start " << argv[0]);
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the program ended by itself within the wait, -1 if not.
  int WaitExit(std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (FPid > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  void Stop() {
    if (FPid <= 0)
      return;
    kill(-FPid, SIGTERM);
    if (WaitExit(10s) < 0 && FPid > 0) {
      kill(-FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    FPid = 0;
  }

private:
  pid_t FPid = 0;
};

// What a short command prints, and whether it succeeded.
struct Output {
  bool ok = false;
  std::string text;
};
Output Capture(const std::string& command) {
  Output out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe)
    return out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.text.append(buffer.data(), n);
  out.ok = pclose(pipe) == 0;
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds wait = Patience) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The X server's screen as Xvfb keeps it in a file (an X window dump, kept
// up to date as the server draws).
struct Pixel {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Pixel&) const = default;
};
class Screen {
public:
  explicit Screen(std::string file) : FFile(std::move(file)) {}

  // Reads the screen as it is now.
  void Grab() {
    std::ifstream in(FFile, std::ios::binary);
    FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    REQUIRE(FBytes.size() >= 100);
    const std::uint32_t headerSize = Field(0);
    FWidth = static_cast<int>(Field(4));
    FHeight = static_cast<int>(Field(5));
    FLsbFirst = Field(7) == 0; // the image's byte order
    FBitsPerPixel = static_cast<int>(Field(11));
    FBytesPerLine = Field(12);
    const std::uint32_t colours = Field(19);
    FData = headerSize + colours * 12;
    REQUIRE(FBitsPerPixel == 32);
    REQUIRE(FData + FBytesPerLine * static_cast<std::size_t>(FHeight) <= FBytes.size());
  }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  Pixel At(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data()) + FData +
                    static_cast<std::size_t>(y) * FBytesPerLine + static_cast<std::size_t>(x) * 4;
    // A 24-bit TrueColor visual: 0x00RRGGBB in the image's byte order.
    return FLsbFirst ? Pixel{p[2], p[1], p[0]} : Pixel{p[1], p[2], p[3]};
  }
  // Pixels of exactly this colour in the band of rows [top, bottom).
  int Count(int left, int top, int right, int bottom, Pixel colour) const {
    int n = 0;
    for (int y = std::max(0, top); y < std::min(bottom, FHeight); ++y)
      for (int x = std::max(0, left); x < std::min(right, FWidth); ++x)
        n += At(x, y) == colour;
    return n;
  }

private:
  // The header's fields are 32-bit big-endian numbers.
  std::uint32_t Field(int i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data()) + 4 * i;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
  }

  std::string FFile;
  std::string FBytes;
  int FWidth = 0;
  int FHeight = 0;
  bool FLsbFirst = true;
  int FBitsPerPixel = 0;
  std::size_t FBytesPerLine = 0;
  std::size_t FData = 0;
};

// The transcript's colours, as the terminal gives them ($00BBGGRR).
constexpr Pixel Notice{255, 0, 0};
constexpr Pixel Sent{0, 176, 0};
constexpr Pixel Received{0, 0, 176};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the probe (a Windows program in the same prefix) reads of a window:
// its rectangle on the screen, its client area, and the windows inside it
// in the client area's pixels.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};
struct Inside {
  std::string kind; // the window class: LantrelControl, Edit, Button, Static
  Rect place;
  bool visible = false;
};
struct Probed {
  bool found = false;
  Rect window;
  int clientWidth = 0, clientHeight = 0;
  bool zoomed = false;
  std::vector<Inside> inside;

  // The visible windows of a class, from the top of the client area down.
  std::vector<Rect> Visible(const std::string& kind) const {
    std::vector<Rect> out;
    for (const Inside& i : inside)
      if (i.visible && i.kind == kind)
        out.push_back(i.place);
    std::stable_sort(out.begin(), out.end(),
                     [](const Rect& a, const Rect& b) { return a.top < b.top; });
    return out;
  }
};

// WM_DPICHANGED's numbers, as the system sends it when a window crosses to
// a monitor of dpi dots an inch.
constexpr unsigned DpiChanged = 0x02E0;
std::string DpiWord(int dpi) {
  return std::to_string((dpi << 16) | dpi);
}

// A form description's pixels at dpi dots an inch, rounded as the system's
// MulDiv rounds.
int AtDpi(int pixels, int dpi) {
  return (pixels * dpi + 48) / 96;
}

// A virtual screen, a window manager, a fresh Wine prefix and the program
// in its window.
class Desktop {
public:
  Desktop()
      : FDir(MakeDir()), FScreen(FDir + "/Xvfb_screen0") {
    StartServer();
    setenv("DISPLAY", FDisplay.c_str(), 1);
    FWindowManager = std::make_unique<Process>(std::vector<std::string>{"openbox"},
                                               FDir + "/openbox.log");
    const std::string prefix = FDir + "/prefix";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree=;mshtml=", 1);
    // The trust settings of this machine are not the Windows program's.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    // Made on this display: the services wineboot starts (the desktop's
    // window among them) stay with the prefix's server and draw here. Their
    // output goes to a file, never to a pipe a command here waits on.
    const auto start = std::chrono::steady_clock::now();
    Process boot({"wineboot", "-i"}, FDir + "/wineboot.log");
    REQUIRE_MESSAGE(boot.WaitExit(std::chrono::seconds(300)) == 0, "wineboot failed");
    struct stat made{};
    REQUIRE_MESSAGE(stat((prefix + "/drive_c/windows/system32").c_str(), &made) == 0,
                    "no Wine prefix made in " << prefix);
    MESSAGE("Wine prefix made in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms (" << WineVersion() << ")");
  }
  ~Desktop() {
    FProgram.reset();
    Capture("wineserver -k");
    FWindowManager.reset();
    FServer.reset();
    Capture("rm -rf " + Quote(FDir));
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  static std::string WineVersion() {
    std::string version = Capture("wine --version").text;
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
      version.pop_back();
    return version;
  }

  void Start(const std::string& exe, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    FProgram = std::make_unique<Process>(argv, FDir + "/lantrel.log");
  }
  Process& Program() { return *FProgram; }
  const std::string& Dir() const { return FDir; }

  // The program's window, once it has the caption given; empty when none
  // came within the wait.
  std::string FindWindow(const std::string& caption) {
    std::string id;
    FWindow.clear();
    WaitFor([&] {
      const Output found = Capture("xdotool search --name " + Quote("^" + caption + "$"));
      std::istringstream lines(found.text);
      return static_cast<bool>(std::getline(lines, id)) && !id.empty();
    });
    FWindow = id;
    return id;
  }
  // The window's client area on the screen (xwininfo's absolute place: the
  // window manager's frame is around it).
  // Whether no window has the caption given (any more).
  static bool NoWindow(const std::string& caption) {
    return Capture("xdotool search --name " + Quote("^" + caption + "$")).text.empty();
  }
  // Takes a window found before as the one the calls below are about.
  void UseWindow(const std::string& id) { FWindow = id; }
  // Gives the window found last the keyboard.
  void Activate() { Capture("xdotool windowactivate --sync " + FWindow); }

  Geometry WindowGeometry() const {
    Geometry g;
    std::istringstream info(Capture("xwininfo -id " + FWindow).text);
    for (std::string line; std::getline(info, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      const std::string key = line.substr(0, colon);
      const int value = std::atoi(line.c_str() + colon + 1);
      if (key.find("Absolute upper-left X") != std::string::npos)
        g.x = value;
      else if (key.find("Absolute upper-left Y") != std::string::npos)
        g.y = value;
      else if (key == "  Width")
        g.width = value;
      else if (key == "  Height")
        g.height = value;
    }
    return g;
  }
  Screen& Shot() {
    FScreen.Grab();
    return FScreen;
  }

  // The window manager's frame around the window found last: its left,
  // right, top and bottom widths; all 0 when it draws none.
  std::array<int, 4> FrameExtents() const {
    std::array<int, 4> e{};
    const std::string text = Capture("xprop -id " + FWindow + " _NET_FRAME_EXTENTS").text;
    const auto equals = text.find('=');
    if (equals != std::string::npos)
      std::sscanf(text.c_str() + equals + 1, "%d, %d, %d, %d", &e[0], &e[1], &e[2], &e[3]);
    return e;
  }

  // Runs the probe (LANTREL_PROBE) on the window of that caption: it sends
  // the message given (MESSAGE WPARAM, and the rectangle LPARAM points to),
  // if any, and the answer says where the window and its controls are then.
  Probed Probe(const std::string& caption, const std::vector<std::string>& message = {}) const {
    std::string command = "wine " + Quote(Required("LANTREL_PROBE")) + " " + Quote(caption);
    for (const std::string& a : message)
      command += " " + Quote(a);
    Probed p;
    std::istringstream lines(Capture(command).text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string what, label;
      words >> what;
      if (what == "window") {
        Rect& w = p.window;
        words >> w.left >> w.top >> w.right >> w.bottom >> label >> p.clientWidth >>
            p.clientHeight >> label >> p.zoomed;
        p.found = static_cast<bool>(words);
      } else if (what == "child") {
        Inside i;
        words >> i.kind >> i.place.left >> i.place.top >> i.place.right >> i.place.bottom >>
            label >> i.visible;
        p.inside.push_back(i);
      }
    }
    return p;
  }

  // Types a line into the input line and presses Enter.
  void TypeLine(const std::string& utf8) {
    ClickInputLine();
    Capture("xdotool type --delay 25 -- " + Quote(utf8));
    Capture("xdotool key Return");
  }
  void Key(const std::string& keys) { Capture("xdotool key " + keys); }

  // Clicks into the transcript and types a line there, and Enter.
  void TypeInTranscript(const std::string& ascii) {
    const Geometry g = WindowGeometry();
    Capture("xdotool mousemove " + std::to_string(g.x + g.width / 3) + " " +
            std::to_string(g.y + g.height / 3) + " click 1");
    Capture("xdotool type --delay 25 -- " + Quote(ascii));
    Capture("xdotool key Return");
  }

  // Pastes text (UTF-8) into the input line with Ctrl+V, from the X
  // clipboard, which Wine hands the program as its own.
  void Paste(const std::string& utf8) {
    Capture("printf '%s' " + Quote(utf8) + " | xclip -selection clipboard -i >/dev/null 2>&1");
    ClickInputLine();
    Capture("xdotool key ctrl+v");
  }

  // The transcript's text as a copy of all of it gives it (UTF-8), lines
  // without their breaks.
  std::vector<std::string> Transcript() {
    const Geometry g = WindowGeometry();
    // xclip stays behind to serve what it was given, until the program's
    // copy takes the clipboard over: it keeps no pipe of ours open.
    Capture("printf '' | xclip -selection clipboard -i >/dev/null 2>&1");
    Capture("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
            std::to_string(g.y + g.height / 2) + " click 1");
    Capture("xdotool key ctrl+a ctrl+c");
    std::string text;
    WaitFor(
        [&] {
          text = Capture("xclip -o -selection clipboard").text;
          return !text.empty();
        },
        20s);
    // A click puts the selection away again (its colours would hide the
    // lines'), far enough from the first not to make a double click, and
    // the keys go back to the line.
    Capture("xdotool mousemove " + std::to_string(g.x + g.width / 4) + " " +
            std::to_string(g.y + g.height / 4) + " click 1");
    ClickInputLine();
    // Wine gives the X clipboard LF for the copy's CR LF.
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // The words of the visible controls of the window whose caption begins
  // with this, "CLASS<TAB>TEXT" each, as the probe asks them of the system.
  static std::vector<std::string> Controls(const std::string& caption = "Lantrel v.1.0.0") {
    std::vector<std::string> lines;
    std::istringstream split(
        Capture("wine " + Quote(Required("LANTREL_PROBE")) + " " + Quote(caption)).text);
    for (std::string line; std::getline(split, line);) {
      // child CLASS LEFT TOP RIGHT BOTTOM visible 1 TEXT
      std::istringstream words(line);
      std::string what, kind, number, label;
      int visible = 0;
      words >> what >> kind >> number >> number >> number >> number >> label >> visible;
      if (what != "child" || !words || visible != 1)
        continue;
      std::string text;
      std::getline(words, text);
      if (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
      lines.push_back(kind + "\t" + text);
    }
    return lines;
  }

  // Opens the transcript's context menu from the keyboard (opener: the key
  // that opens it there) and presses keys in it: the menu takes them in
  // their order, after the key that opened it.
  void TranscriptMenu(const std::string& opener, const std::string& keys) {
    const Geometry g = WindowGeometry();
    Capture("xdotool mousemove " + std::to_string(g.x + g.width / 3) + " " +
            std::to_string(g.y + g.height / 3) + " click 1");
    Key(opener + " " + keys);
  }

  // Waits until the transcript's last lines are these.
  std::vector<std::string> WaitForLast(const std::vector<std::string>& last) {
    std::vector<std::string> lines;
    const bool shown = WaitFor([&] {
      lines = Transcript();
      return lines.size() >= last.size() &&
             std::equal(last.begin(), last.end(), lines.end() - static_cast<long>(last.size()));
    });
    if (!shown) {
      std::string all;
      for (const std::string& l : lines)
        all += "\n  " + l;
      FAIL_CHECK("the transcript does not end with " << last.back() << "; it holds:" << all);
    }
    return lines;
  }

private:
  static std::string MakeDir() {
    char dir[] = "/tmp/lantrel-window-XXXXXX";
    REQUIRE(mkdtemp(dir) != nullptr);
    return dir;
  }

  void StartServer() {
    // The server picks a free display and writes its number to the pipe.
    int fds[2];
    REQUIRE(pipe(fds) == 0);
    const std::string fd = std::to_string(fds[1]);
    FServer = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-fbdir", FDir},
        FDir + "/xvfb.log");
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    REQUIRE_MESSAGE(!number.empty(), "Xvfb did not start");
    FDisplay = ":" + number;
  }

  void ClickInputLine() {
    const Geometry g = WindowGeometry();
    Capture("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
            std::to_string(g.y + g.height - 8) + " click 1");
  }

  std::string FDir;
  Screen FScreen;
  std::string FDisplay;
  std::string FWindow;
  std::unique_ptr<Process> FServer;
  std::unique_ptr<Process> FWindowManager;
  std::unique_ptr<Process> FProgram;
};

// A file of this side as the Windows program names it (Wine's Z: drive is /).
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// The lines of a file, without their CR LF.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whether a line starts with a line's time, "HH:MM:SS.mmm ".
bool Stamped(const std::string& line) {
  static const std::regex stamp(R"(^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3} )");
  return std::regex_search(line, stamp);
}

// A session log's lines without their times, once each line had one.
std::vector<std::string> Unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    CHECK_MESSAGE(Stamped(line), "no time before: " << line);
    out.push_back(line.substr(std::min<std::size_t>(13, line.size())));
  }
  return out;
}

// The row of the transcript's line index (each line here fits one row),
// 15 pixels high from the window's client area's top.
int RowTop(const Geometry& g, std::size_t index) {
  return g.y + 15 * static_cast<int>(index);
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = lines.size(); i-- > 0;)
    if (lines[i] == line)
      return i;
  FAIL("no line " << line);
  return 0;
}

// Wine before 9 reads a reset from the peer as an orderly end: recv gives
// the bytes, then 0, and only a later send sees 10054. Windows reports the
// reset.
bool WineReadsResetAsEnd(const std::string& version) {
  int major = 0;
  std::sscanf(version.c_str(), "wine-%d", &major);
  return major > 0 && major < 9;
}

} // namespace

TEST_CASE("the Windows program in its window, from typing to closing") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  desktop.Start(exe);

  // The caption FormCreate gives, on a maximised window.
  const std::string window = desktop.FindWindow("Lantrel v.1.0.0");
  REQUIRE_FALSE(window.empty());
  const Geometry framed = desktop.WindowGeometry();
  {
    const Screen& screen = desktop.Shot();
    CHECK(framed.width == screen.Width());
    // Below the window manager's title bar, down to the screen's bottom.
    CHECK(framed.height > screen.Height() * 9 / 10);
    CHECK(framed.y + framed.height == screen.Height());
    CHECK(desktop.FrameExtents()[2] > 0);
  }

  ScriptedPeer server;
  // "Bonjour été" in Windows-1252, then the peer waits for the client.
  server.script({peer::Send("Bonjour \xE9t\xE9\r\n")});
  const std::string port = std::to_string(server.port());

  desktop.TypeLine("PORT " + port);
  desktop.WaitForLast({"Port modifi\u00e9 en " + port});

  desktop.TypeLine("CONNECT 127.0.0.1");
  // The read ends with CR LF: what follows the CR, the LF, is a line of its
  // own, shown as the empty-line notice.
  desktop.WaitForLast({"Connect\u00e9.", "Bonjour \u00e9t\u00e9", "-- ligne vide --"});
  CHECK(server.accepted() == 1);

  // Lines pasted go out one by one as if typed, in Windows-1252 with CR LF,
  // and are echoed. (Accented letters are pasted rather than typed: xdotool
  // types a letter the keyboard lacks by remapping a key, and under Wine the
  // key now and then arrives before the map.)
  desktop.Paste("SEND caf\u00e9 noir\r\net ceci\n");
  CHECK(WaitFor([&] { return server.received() == "caf\xE9 noir\r\net ceci\r\n"; }));
  const auto lines = desktop.WaitForLast({"caf\u00e9 noir", "et ceci"});

  {
    // Each line in its colour: notices red, the server's lines blue, what
    // was sent green.
    const Geometry g = desktop.WindowGeometry();
    const struct {
      std::string line;
      Pixel colour;
    } rows[] = {
        {"Port modifi\u00e9 en " + port, Notice},
        {"Connect\u00e9.", Notice},
        {"Bonjour \u00e9t\u00e9", Received},
        {"caf\u00e9 noir", Sent},
        {"et ceci", Sent},
    };
    // The pixels of a row's own colour, and those of the other two.
    auto count = [&](const Screen& screen, std::size_t row, bool own) {
      const int top = RowTop(g, IndexOf(lines, rows[row].line));
      int n = 0;
      for (const Pixel colour : {Notice, Sent, Received})
        if ((colour == rows[row].colour) == own)
          n += screen.Count(g.x, top, g.x + g.width, top + 15, colour);
      return n;
    };
    // The view repaints once the loop has turned after the last change.
    WaitFor(
        [&] {
          const Screen& screen = desktop.Shot();
          for (std::size_t i = 0; i < std::size(rows); ++i)
            if (count(screen, i, true) <= 10 || count(screen, i, false) != 0)
              return false;
          return true;
        },
        20s);
    const Screen& screen = desktop.Shot();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      CAPTURE(rows[i].line);
      CHECK(count(screen, i, true) > 10);
      CHECK(count(screen, i, false) == 0);
    }
  }

  // Ctrl+S from the input line: the system's save dialog, and the stored
  // bytes exactly, CR LF between the lines. The window comes back from the
  // dialog as it was, framed and maximised, and the session goes on.
  {
    const std::string saved = desktop.Dir() + "/saved.txt";
    std::string windowsPath = "Z:" + saved;
    for (char& c : windowsPath)
      c = c == '/' ? '\\' : c;
    desktop.Key("ctrl+s");
    REQUIRE_FALSE(desktop.FindWindow("Enregistrer la transcription").empty());
    desktop.Activate();
    desktop.Key("ctrl+a");
    Capture("xdotool type --delay 25 -- " + Quote(windowsPath));
    desktop.Key("Return");
    const std::string expected = "Port modifi\xE9 en " + port +
                                 "\r\nConnect\xE9.\r\nBonjour \xE9t\xE9\r\n-- ligne vide --"
                                 "\r\ncaf\xE9 noir\r\net ceci";
    std::string bytes;
    CHECK(WaitFor([&] {
      std::ifstream in(saved, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return bytes.find("et ceci") != std::string::npos;
    }));
    CHECK(bytes == expected);
    CHECK(WaitFor([] { return Desktop::NoWindow("Enregistrer la transcription"); }));
    desktop.UseWindow(window);
    desktop.Activate();
    auto asBefore = [&] {
      const Geometry g = desktop.WindowGeometry();
      return desktop.FrameExtents()[2] > 0 && g.x == framed.x && g.y == framed.y &&
             g.width == framed.width && g.height == framed.height;
    };
    WaitFor(asBefore, 20s);
    CHECK(desktop.FrameExtents()[2] > 0); // the title bar
    const Geometry g = desktop.WindowGeometry();
    CHECK(g.x == framed.x);
    CHECK(g.y == framed.y);
    CHECK(g.width == framed.width);
    CHECK(g.height == framed.height);
  }

  // The transcript is a record: what is typed into it goes to the input
  // line, Enter included.
  desktop.TypeInTranscript("SEND dans la transcription");
  CHECK(WaitFor([&] {
    return server.received() == "caf\xE9 noir\r\net ceci\r\ndans la transcription\r\n";
  }));
  desktop.WaitForLast({"dans la transcription"});

  desktop.TypeLine("DISC");
  desktop.WaitForLast({"D\u00e9connect\u00e9."});
  CHECK(WaitFor([&] { return server.open() == 0; }));

  // A closed port: the system's own code for a refused connection.
  desktop.TypeLine("PORT " + std::to_string(ScriptedPeer::closedPort()));
  desktop.TypeLine("CONNECT 127.0.0.1");
  desktop.WaitForLast({"Erreur client n\u00b010061"});

  // A peer that resets the connection after a line.
  ScriptedPeer resetting;
  resetting.script({peer::Send("avant\r\n"), peer::Pause(300ms), peer::Reset()});
  desktop.TypeLine("PORT " + std::to_string(resetting.port()));
  desktop.TypeLine("CONNECT 127.0.0.1");
  const std::string version = Desktop::WineVersion();
  if (WineReadsResetAsEnd(version)) {
    MESSAGE(version << " reads the reset as an orderly end: the close is what it shows");
    desktop.WaitForLast({"Connect\u00e9.", "avant", "-- ligne vide --", "D\u00e9connect\u00e9."});
  } else {
    desktop.WaitForLast(
        {"Connect\u00e9.", "avant", "-- ligne vide --", "Erreur client n\u00b010054"});
    // The component stays active after a reset until DISC.
    desktop.TypeLine("DISC");
    desktop.WaitForLast({"Erreur client n\u00b010054", "D\u00e9connect\u00e9."});
  }

  // Closing the window ends the program, with success.
  ScriptedPeer last;
  desktop.TypeLine("PORT " + std::to_string(last.port()));
  desktop.TypeLine("CONNECT 127.0.0.1");
  desktop.WaitForLast({"Connect\u00e9."});

  desktop.Key("alt+F4");
  CHECK(desktop.Program().WaitExit(Patience) == 0);
  // The connection was closed on the way out.
  CHECK(WaitFor([&] { return last.open() == 0; }));
}

TEST_CASE("the Windows program's command line answers in a message box, with its exit status") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  // Started from the desktop there is no console to write to: help, version
  // and refusals come in a box named after the program, and the program
  // ends once it is closed, with the status a console would have seen.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{"--bogus"}, 2},
      {{"localhost", "70000"}, 2},
  };
  for (const auto& c : cases) {
    CAPTURE(c.args.front());
    std::vector<std::string> argv{"wine", exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process program(argv);
    REQUIRE_FALSE(desktop.FindWindow("Lantrel").empty());
    desktop.Activate();
    desktop.Key("Return");
    CHECK(program.WaitExit(Patience) == c.status);
    CHECK(WaitFor([] { return Desktop::NoWindow("Lantrel"); }));
  }
}

TEST_CASE("the Windows program scales its rows and fonts to the screen's dots an inch") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  // 144 dots an inch (150 %): the form's 15-pixel rows take 22 pixels.
  const Output set = Capture("wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels "
                             "/t REG_DWORD /d 144 /f");
  REQUIRE_MESSAGE(set.ok, "cannot set the screen's dots an inch");
  Capture("wineserver -w");
  desktop.Start(exe);
  REQUIRE_FALSE(desktop.FindWindow("Lantrel v.1.0.0").empty());
  for (const char* port : {"1", "2", "3"})
    desktop.TypeLine(std::string("PORT ") + port);
  desktop.WaitForLast({"Port modifi\u00e9 en 1", "Port modifi\u00e9 en 2", "Port modifi\u00e9 en 3"});
  const Geometry g = desktop.WindowGeometry();
  auto red = [&](int from, int to) {
    return desktop.Shot().Count(g.x, g.y + from, g.x + g.width, g.y + to, Notice);
  };
  // The third line in the third 22-pixel row, nothing red below it (at 96
  // dots an inch it would end at 45).
  CHECK(WaitFor([&] { return red(46, 66) > 10; }, 20s));
  CHECK(red(70, 120) == 0);
  desktop.Key("alt+F4");
  CHECK(desktop.Program().WaitExit(Patience) == 0);
}

TEST_CASE("the Windows program's command line in any script: the log it names, the host") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  // Names with characters the system's code page (Windows-1252 here) lacks
  // and has: main's own copy of the arguments would lose the first.
  for (const std::string name :
       {"journal-\u00ff\u20ac\u65e5\u672c.txt", "journal-\u00e9t\u00e9.txt"}) {
    CAPTURE(name);
    ScriptedPeer server;
    server.script({peer::Send("bonjour\r\n")});
    const std::string port = std::to_string(server.port());
    desktop.Start(exe, {"--log", "C:\\" + name, "caf\u00e9.localhost", port});
    // The caption names the host as it was given.
    REQUIRE_FALSE(
        desktop.FindWindow("Lantrel v\\.1\\.0\\.0 \u2014 caf\u00e9\\.localhost:" + port).empty());
    desktop.WaitForLast({"Connect\u00e9.", "bonjour", "-- ligne vide --"});
    desktop.Key("alt+F4");
    CHECK(desktop.Program().WaitExit(Patience) == 0);
    // The file of that very name on the prefix's drive C: holds the
    // session's lines (Windows-1252), each with its time.
    const std::vector<std::string> logged{"! Port modifi\xE9 en " + port, "! Connect\xE9.",
                                          "< bonjour", "< -- ligne vide --",
                                          "! D\xE9"
                                          "connect\xE9."};
    CHECK(Unstamped(FileLines(desktop.Dir() + "/prefix/drive_c/" + name)) == logged);
  }
}

TEST_CASE("the Windows program's tools from the keyboard: find bar, transcript menu, encoding, "
          "line times, session log") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  desktop.Start(exe);
  const std::string window = desktop.FindWindow("Lantrel v.1.0.0");
  REQUIRE_FALSE(window.empty());

  ScriptedPeer server;
  // "café 日本" in UTF-8 last.
  server.script({peer::Send("alpha cible\r\nbeta\r\ncible gamma\r\ndelta cible\r\n"
                            "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\r\n")});
  const std::string port = std::to_string(server.port());
  desktop.TypeLine("PORT " + port);
  desktop.TypeLine("CONNECT 127.0.0.1");
  std::vector<std::string> shown{"Port modifi\u00e9 en " + port, "Connect\u00e9.", "alpha cible",
                                 "beta", "cible gamma", "delta cible",
                                 // each byte its Windows-1252 character
                                 "caf\u00c3\u00a9 \u00e6\u2014\u00a5\u00e6\u0153\u00ac",
                                 "-- ligne vide --"};
  CHECK(desktop.WaitForLast(shown) == shown);

  // The find bar: Ctrl+F, the pattern typed, then from match to match, round
  // the ends; the bar says which match of how many. Escape closes it.
  {
    auto said = [] {
      for (const std::string& line : Desktop::Controls())
        if (line.rfind("Static\t", 0) == 0 && line.find(" sur ") != std::string::npos)
          return line.substr(7);
      return std::string();
    };
    desktop.Key("ctrl+f");
    Capture("xdotool type --delay 25 -- cible");
    const struct {
      const char* key; // empty: the pattern just typed
      std::string count;
    } steps[] = {
        {"", "1 sur 3"},
        {"Return", "2 sur 3"},
        {"F3", "3 sur 3"},
        {"Return", "Reprise au d\u00e9but \u2013 1 sur 3"},
        {"shift+Return", "Reprise \u00e0 la fin \u2013 3 sur 3"},
        {"shift+F3", "2 sur 3"},
    };
    for (const auto& step : steps) {
      CAPTURE(step.key);
      if (*step.key)
        desktop.Key(step.key);
      std::string count;
      WaitFor([&] { return (count = said()) == step.count; });
      CHECK(count == step.count);
    }
    desktop.Key("Escape");
    CHECK(WaitFor([] {
      const auto controls = Desktop::Controls();
      return !controls.empty() &&
             std::find(controls.begin(), controls.end(), "Static\tRechercher :") == controls.end();
    }));
  }

  // The transcript's menu, opened with the menu key or Shift+F10 and walked
  // with the arrows from its foot: Journal de session..., Horodatage, then
  // Encodage and its entries (Windows-1252, UTF-8).
  const std::string encoding = "Up Up Up Right Down Return";
  const std::string times = "Up Up Return";
  desktop.TranscriptMenu("Menu", encoding);
  shown[6] = "caf\u00e9 \u65e5\u672c";
  CHECK(desktop.WaitForLast(shown) == shown);

  // Every line copied starts with its time while the times are shown.
  desktop.TranscriptMenu("shift+F10", times);
  std::vector<std::string> copied;
  CHECK(WaitFor([&] {
    copied = desktop.Transcript();
    return copied.size() == shown.size() && std::all_of(copied.begin(), copied.end(), Stamped);
  }));
  CHECK(Unstamped(copied) == shown);
  desktop.TranscriptMenu("Menu", times);
  CHECK(desktop.WaitForLast(shown) == shown);

  // A session log chosen in the system's dialog holds what comes after it,
  // the bytes as they came.
  const std::string log = desktop.Dir() + "/session.log";
  desktop.TranscriptMenu("shift+F10", "Up Return");
  REQUIRE_FALSE(desktop.FindWindow("Journal de session").empty());
  desktop.Activate();
  desktop.Key("ctrl+a");
  Capture("xdotool type --delay 25 -- " + Quote(WindowsPath(log)));
  desktop.Key("Return");
  CHECK(WaitFor([] { return Desktop::NoWindow("Journal de session"); }));
  desktop.UseWindow(window);
  desktop.Activate();
  server.perform({peer::Send("apr\xC3\xA8s le journal\r\n")});
  desktop.WaitForLast({"apr\u00e8s le journal", "-- ligne vide --"});
  desktop.TypeLine("SEND vu du journal");
  desktop.WaitForLast({"vu du journal"});
  desktop.TypeLine("DISC");
  desktop.WaitForLast({"D\u00e9connect\u00e9."});
  const std::vector<std::string> logged{"< apr\xC3\xA8s le journal", "< -- ligne vide --",
                                        "> vu du journal",
                                        "! D\xE9"
                                        "connect\xE9."};
  std::vector<std::string> lines;
  WaitFor([&] { return (lines = FileLines(log)).size() >= logged.size(); });
  CHECK(Unstamped(lines) == logged);

  desktop.Key("alt+F4");
  CHECK(desktop.Program().WaitExit(Patience) == 0);
}

namespace {

// The transcript as the screen shows it, cut into rows of rowPixels from
// its top: the pixels of red and of blue in each row, and the screen lines
// the red ink spans.
struct ShownRows {
  std::vector<int> red, blue;
  int redTop = -1, redBottom = -1;
};
ShownRows RowsShown(const Screen& screen, const Geometry& client, const Rect& transcript,
                    int rowPixels) {
  ShownRows rows;
  const int left = client.x + transcript.left;
  const int right = client.x + transcript.right;
  const int top = client.y + transcript.top;
  for (int y = top; y < client.y + transcript.bottom; y += rowPixels) {
    const int bottom = std::min(y + rowPixels, client.y + transcript.bottom);
    rows.red.push_back(screen.Count(left, y, right, bottom, Notice));
    rows.blue.push_back(screen.Count(left, y, right, bottom, Received));
  }
  for (int y = top; y < client.y + transcript.bottom; ++y)
    if (screen.Count(left, y, right, y + 1, Notice) > 0) {
      rows.redTop = rows.redTop < 0 ? y - top : rows.redTop;
      rows.redBottom = y - top;
    }
  return rows;
}

// Whether the transcript shows its end: the red notice that closes it in
// one row of its own among the last two of the page, blue lines in the two
// rows above, nothing below. A row holds a colour when more than a few of
// its pixels have it (a letter may reach a pixel into the next row), so the
// rows have to be rowPixels high for the notice to hold one alone.
bool ShowsEnd(const ShownRows& rows, int page) {
  auto holds = [](int pixels) { return pixels > 10; };
  std::vector<std::size_t> red;
  for (std::size_t i = 0; i < rows.red.size(); ++i)
    if (holds(rows.red[i]))
      red.push_back(i);
  if (red.size() != 1)
    return false;
  const std::size_t last = red[0];
  if (static_cast<int>(last) < page - 2 || static_cast<int>(last) > page - 1 || last < 2)
    return false;
  if (!holds(rows.blue[last - 2]) || !holds(rows.blue[last - 1]) || holds(rows.blue[last]))
    return false;
  for (std::size_t i = last + 1; i < rows.red.size(); ++i)
    if (holds(rows.blue[i]) || holds(rows.red[i]))
      return false;
  return true;
}

} // namespace

TEST_CASE("the Windows program follows its window to monitors of other densities") {
  const std::string exe = Required("LANTREL_EXE");
  Desktop desktop;
  desktop.Start(exe);
  const std::string caption = "Lantrel v.1.0.0";
  REQUIRE_FALSE(desktop.FindWindow(caption).empty());

  // More lines than any page below holds, from a server that then closes:
  // the transcript ends with the red notice, below blue lines.
  std::string lines;
  for (int i = 1; i <= 120; ++i)
    lines += "ligne " + std::to_string(i) + "\r\n";
  ScriptedPeer server;
  server.script({peer::Send(lines), peer::Close()});
  desktop.TypeLine("PORT " + std::to_string(server.port()));
  desktop.TypeLine("CONNECT 127.0.0.1");
  desktop.WaitForLast({"D\u00e9connect\u00e9."});

  const Probed start = desktop.Probe(caption);
  REQUIRE(start.found);
  REQUIRE(start.zoomed);
  const Geometry client = desktop.WindowGeometry();
  REQUIRE(client.width == start.clientWidth);
  REQUIRE(client.height == start.clientHeight);

  // The window at dpi with the text at percent: the rows, the input line and
  // its strip at the form's sizes on that monitor, the end still in view,
  // the notice's letters as tall as the density makes them.
  int letters96 = 0;
  auto check = [&](int dpi, int percent) {
    CAPTURE(dpi);
    CAPTURE(percent);
    const int rowPixels = AtDpi((15 * percent + 50) / 100, dpi);
    Probed now;
    Rect transcript;
    ShownRows rows;
    const bool shown = WaitFor(
        [&] {
          now = desktop.Probe(caption);
          const auto controls = now.Visible("LantrelControl");
          if (controls.empty())
            return false;
          transcript = controls.front();
          rows = RowsShown(desktop.Shot(), desktop.WindowGeometry(), transcript, rowPixels);
          return ShowsEnd(rows, transcript.Height() / rowPixels);
        },
        20s);
    CHECK_MESSAGE(shown, "rows of " << rowPixels << " pixels, the end in view");
    const auto edits = now.Visible("Edit");
    const auto controls = now.Visible("LantrelControl");
    REQUIRE_FALSE(edits.empty());
    REQUIRE(controls.size() >= 2);
    CHECK(edits.back().Height() == AtDpi((23 * percent + 50) / 100, dpi));
    CHECK(controls.back().Height() == AtDpi((21 * percent + 50) / 100, dpi));
    CHECK(transcript.bottom == controls.back().top);
    CHECK(std::abs(controls.back().bottom - now.clientHeight) <= 1); // the form's pixels rounded
    const int letters = rows.redBottom - rows.redTop + 1;
    if (dpi == 96 && percent == 100 && letters96 == 0)
      letters96 = letters;
    CHECK(letters <= rowPixels);
    CHECK(letters * 96 * 100 * 4 >= letters96 * dpi * percent * 3);
  };
  check(96, 100);
  REQUIRE(letters96 > 0);

  // WM_DPICHANGED as the system sends it when the window crosses to a
  // monitor of dpi dots an inch, with the place it suggests there.
  auto moveTo = [&](int dpi, const Rect& r) {
    return desktop.Probe(caption, {std::to_string(DpiChanged), DpiWord(dpi), std::to_string(r.left),
                                   std::to_string(r.top), std::to_string(r.right),
                                   std::to_string(r.bottom)});
  };

  // Moved, maximised, from monitor to monitor: it stays maximised where it
  // is; the text size keys act on either side of a move.
  const struct {
    int dpi;
    const char* keys;
    int percent;
  } moves[] = {
      {144, "", 100}, {192, "", 100},       {96, "", 100}, {96, "ctrl+KP_Add", 110},
      {144, "", 110}, {144, "ctrl+0", 100}, {96, "", 100},
  };
  for (const auto& move : moves) {
    if (*move.keys) {
      desktop.Activate();
      desktop.Key(move.keys);
    }
    const Probed moved = moveTo(move.dpi, start.window);
    CHECK(moved.zoomed);
    CHECK(moved.window == start.window);
    check(move.dpi, move.percent);
  }

  // The find bar's controls at the form's sizes on the new monitor.
  desktop.Activate();
  desktop.Key("ctrl+f");
  CHECK(WaitFor([&] { return !desktop.Probe(caption).Visible("Button").empty(); }));
  for (const int dpi : {192, 96}) {
    CAPTURE(dpi);
    const Probed moved = moveTo(dpi, start.window);
    const auto controls = moved.Visible("LantrelControl");
    REQUIRE(controls.size() == 3);
    CHECK(controls[1].Height() == AtDpi(27, dpi)); // the bar, above the input line's strip
    CHECK(controls[1].bottom == controls[2].top);
    const auto buttons = moved.Visible("Button");
    REQUIRE_FALSE(buttons.empty());
    for (const Rect& b : buttons) {
      CHECK(b.Height() == AtDpi(23, dpi));
      CHECK(b.top == controls[1].top + AtDpi(2, dpi));
    }
  }
  desktop.Key("Escape");
  CHECK(WaitFor([&] { return desktop.Probe(caption).Visible("Button").empty(); }));

  // Restored, the window takes the place the system suggests on the new
  // monitor, and lays itself out in it.
  REQUIRE_FALSE(desktop.Probe(caption, {"0x0112", "0xF120"}).zoomed); // SC_RESTORE
  const struct {
    int dpi;
    Rect place;
  } restored[] = {{144, {100, 60, 1000, 710}}, {96, {120, 80, 720, 520}}};
  for (const auto& move : restored) {
    CAPTURE(move.dpi);
    const Probed moved = moveTo(move.dpi, move.place);
    CHECK_FALSE(moved.zoomed);
    CHECK(moved.window == move.place);
    // The X window follows.
    CHECK(WaitFor([&] {
      const Geometry g = desktop.WindowGeometry();
      return g.width == moved.clientWidth && g.height == moved.clientHeight;
    }));
    check(move.dpi, 100);
  }

  desktop.Key("alt+F4");
  CHECK(desktop.Program().WaitExit(Patience) == 0);
}

// The flood benchmark of the two builds, side by side on one virtual
// screen: the Windows program under Wine and the Linux program, each
// started with the host and the port of a loopback server that sends 100 MB
// of 78-byte lines, while keys are typed into the input line through the X
// server every 50 ms and the server notes when each typed line arrives.
// A benchmark, not a test: skipped unless asked for (--no-skip), as
// `make bench-windows` does. LANTREL_EXE names the Windows program,
// LANTREL_LINUX_EXE the Linux one; LANTREL_BENCH_RUNS the runs of each
// (3, alternating, the median reported).
namespace {

using BenchClock = std::chrono::steady_clock;

double Seconds(BenchClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

constexpr std::size_t FloodBytes = 100'000'000;
constexpr std::size_t FloodLine = 78; // bytes before each CR LF

// About 1 MB of numbered 78-byte lines with their CR LF, sent again and
// again up to the flood's length.
std::string FloodChunk() {
  static const std::string filler = "the quick brown fox jumps over the lazy dog while the "
                                    "server keeps talking on and on ";
  std::string chunk;
  std::string line;
  for (std::size_t i = 0; i < 1'000'000 / (FloodLine + 2); ++i) {
    line = std::to_string(i) + ' ';
    while (line.size() < FloodLine)
      line += filler;
    line.resize(FloodLine);
    chunk += line;
    chunk += "\r\n";
  }
  return chunk;
}

// A server on 127.0.0.1 for one client. It accepts, waits for Go, sends the
// flood (or, for a quiet run, nothing for two seconds), ends its sending
// side, and reads until the client closes, noting when each typed line
// "k<n>" arrives.
class FloodServer {
public:
  explicit FloodServer(std::size_t bytes = FloodBytes) : FBytes(bytes), FChunk(FloodChunk()) {
    FListen = peerbase::tryBind(peerbase::Family::IPv4, 0, false, "flood server");
    REQUIRE(FListen >= 0);
    REQUIRE(::listen(FListen, 1) == 0);
    FPort = peerbase::localPort(FListen);
    FThread = std::thread([this] { Serve(); });
  }
  ~FloodServer() {
    Go();
    ::shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable())
      FThread.join();
    ::close(FListen);
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  int Port() const { return FPort; }
  bool Accepted() const { return FAccepted; }
  // Starts the flood; the time it started.
  BenchClock::time_point Go() {
    std::lock_guard lock(FMutex);
    if (!FGo) {
      FGo = true;
      FStart = BenchClock::now();
    }
    return FStart;
  }
  // Once the client has closed: when, the bytes sent, and each typed line's arrival.
  bool Closed() const { return FClosed; }
  // Whether the client closed in order: a client that closes with bytes it
  // has not read resets the connection instead.
  bool Orderly() const { return FOrderly; }
  BenchClock::time_point ClosedAt() const { return FClosedAt; }
  std::size_t Sent() const { return FSent; }
  std::vector<BenchClock::time_point> Arrivals() const {
    std::lock_guard lock(FMutex);
    return FArrivals;
  }

private:
  void Serve() {
    const int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0)
      return;
    peerbase::setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    FAccepted = true;
    std::thread reader([this, fd] { ReadKeys(fd); });
    while (!FGoSeen()) // set by Go, from the benchmark's thread
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (FBytes == 0)
      std::this_thread::sleep_for(std::chrono::seconds(2));
    std::size_t inChunk = 0;
    while (FSent < FBytes) {
      const std::size_t n = std::min(FChunk.size() - inChunk, FBytes - FSent);
      const ssize_t r = ::send(fd, FChunk.data() + inChunk, n, MSG_NOSIGNAL);
      if (r <= 0)
        break;
      FSent += static_cast<std::size_t>(r);
      inChunk = (inChunk + static_cast<std::size_t>(r)) % FChunk.size();
    }
    ::shutdown(fd, SHUT_WR);
    reader.join();
    ::close(fd);
  }
  bool FGoSeen() {
    std::lock_guard lock(FMutex);
    return FGo;
  }

  void ReadKeys(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
      const auto now = BenchClock::now();
      if (r <= 0) {
        FClosedAt = now;
        FOrderly = r == 0;
        FClosed = true;
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(r));
      std::lock_guard lock(FMutex);
      for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;
           pending.erase(0, end + 2)) {
        if (pending[0] != 'k')
          continue;
        const std::size_t n = std::strtoul(pending.c_str() + 1, nullptr, 10);
        if (FArrivals.size() <= n)
          FArrivals.resize(n + 1);
        FArrivals[n] = now;
      }
    }
  }

  const std::size_t FBytes;
  const std::string FChunk;
  int FListen = -1;
  int FPort = 0;
  mutable std::mutex FMutex;
  bool FGo = false;
  BenchClock::time_point FStart;
  std::atomic<bool> FAccepted = false;
  std::atomic<bool> FClosed = false;
  BenchClock::time_point FClosedAt; // written before FClosed
  bool FOrderly = false;            // written before FClosed
  std::atomic<std::size_t> FSent = 0;
  std::vector<BenchClock::time_point> FArrivals;
  std::thread FThread;
};

// The same flood read by a plain blocking socket that only counts it: what
// this machine's loopback gives at the moment, for scale.
double PlainReadSeconds() {
  FloodServer server;
  const int fd = peerbase::connectTo(peerbase::Family::IPv4, server.Port(), "plain reader");
  WaitFor([&] { return server.Accepted(); });
  const auto start = server.Go();
  std::vector<char> buffer(1 << 16);
  while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
  }
  const double s = Seconds(BenchClock::now() - start);
  ::close(fd);
  return s;
}

// Keys pressed through the X server's test extension, as a keyboard's reach
// the window with the focus. The X libraries are loaded when the benchmark
// runs (they are there wherever xdotool is), so no header is needed to build.
class XKeys {
public:
  XKeys() {
    FX11 = dlopen("libX11.so.6", RTLD_NOW);
    FXtst = dlopen("libXtst.so.6", RTLD_NOW);
    REQUIRE_MESSAGE((FX11 && FXtst), "libX11 or libXtst cannot be loaded");
    FOpen = reinterpret_cast<void* (*)(const char*)>(dlsym(FX11, "XOpenDisplay"));
    FCloseDisplay = reinterpret_cast<int (*)(void*)>(dlsym(FX11, "XCloseDisplay"));
    FFlush = reinterpret_cast<int (*)(void*)>(dlsym(FX11, "XFlush"));
    FCode =
        reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(FX11, "XKeysymToKeycode"));
    FFake = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
        dlsym(FXtst, "XTestFakeKeyEvent"));
    REQUIRE((FOpen && FCloseDisplay && FFlush && FCode && FFake));
    FDisplay = FOpen(nullptr);
    REQUIRE_MESSAGE(FDisplay != nullptr, "no X display");
  }
  ~XKeys() {
    if (FDisplay)
      FCloseDisplay(FDisplay);
    dlclose(FXtst);
    dlclose(FX11);
  }
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;

  // "k<n>" and Return, sent to the server at once.
  void TypeLine(std::size_t n) {
    Press('k');
    for (const char c : std::to_string(n))
      Press(static_cast<unsigned long>(c));
    Press(0xff0d); // Return
    FFlush(FDisplay);
  }

private:
  void Press(unsigned long keysym) {
    const unsigned code = FCode(FDisplay, keysym);
    FFake(FDisplay, code, 1, 0);
    FFake(FDisplay, code, 0, 0);
  }

  void* FX11 = nullptr;
  void* FXtst = nullptr;
  void* FDisplay = nullptr;
  void* (*FOpen)(const char*) = nullptr;
  int (*FCloseDisplay)(void*) = nullptr;
  int (*FFlush)(void*) = nullptr;
  unsigned char (*FCode)(void*, unsigned long) = nullptr;
  int (*FFake)(void*, unsigned, int, unsigned long) = nullptr;
};

// A line typed every 50 ms from a thread of its own until stopped.
class Typist {
public:
  explicit Typist(XKeys& keys) : FKeys(keys), FThread([this] { Run(); }) {}
  ~Typist() { Stop(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  void Stop() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  // When line n was typed; read after Stop.
  const std::vector<BenchClock::time_point>& Typed() const { return FTyped; }

private:
  void Run() {
    auto next = BenchClock::now();
    for (std::size_t n = 0; !FStop; ++n) {
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
      FTyped.push_back(BenchClock::now());
      FKeys.TypeLine(n);
    }
  }

  XKeys& FKeys;
  std::atomic<bool> FStop = false;
  std::vector<BenchClock::time_point> FTyped;
  std::thread FThread;
};

struct FloodRun {
  double seconds = 0;            // from the flood's start to the client's close
  std::vector<double> latencies; // ms from typing to the server, one a key
  std::size_t late = 0;          // keys typed while connected that came only after the close
};

// One flood into a fresh window of the program started with argv (the host
// and the port are added).
FloodRun RunFlood(Desktop& desktop, std::vector<std::string> argv, std::size_t bytes = FloodBytes) {
  FloodServer server(bytes);
  argv.push_back("127.0.0.1");
  argv.push_back(std::to_string(server.Port()));
  Process program(argv);
  // The caption names the connection once connected.
  REQUIRE_FALSE(desktop.FindWindow("Lantrel v\\.1\\.0\\.0.*").empty());
  REQUIRE(WaitFor([&] { return server.Accepted(); }));
  desktop.Activate();
  const Geometry g = desktop.WindowGeometry();
  Capture("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
          std::to_string(g.y + g.height - 8) + " click 1");

  XKeys keys;
  const auto start = server.Go();
  Typist typist(keys);
  const bool closed = WaitFor([&] { return server.Closed(); }, std::chrono::seconds(900));
  typist.Stop();
  REQUIRE_MESSAGE(closed, "the program did not end the connection within 15 minutes");
  CHECK(server.Sent() == bytes);
  CHECK_MESSAGE(server.Orderly(),
                "the program reset the connection: it did not read the whole flood");
  FloodRun run;
  run.seconds = Seconds(server.ClosedAt() - start);
  const auto arrivals = server.Arrivals();
  const auto& typed = typist.Typed();
  for (std::size_t n = 0; n < typed.size(); ++n) {
    if (n < arrivals.size() && arrivals[n] != BenchClock::time_point{}) {
      run.latencies.push_back(Seconds(arrivals[n] - typed[n]) * 1e3);
    } else if (typed[n] < server.ClosedAt()) {
      // Typed while connected, sent only after the close: it waited at least that long.
      ++run.late;
      run.latencies.push_back(Seconds(server.ClosedAt() - typed[n]) * 1e3);
    }
  }
  desktop.Key("alt+F4");
  program.WaitExit(std::chrono::seconds(20));
  return run;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty())
    return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

struct BuildFigures {
  std::string name;
  std::vector<double> seconds;
  std::vector<double> latencies;
  std::size_t late = 0;

  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  void Add(const FloodRun& run) {
    seconds.push_back(run.seconds);
    latencies.insert(latencies.end(), run.latencies.begin(), run.latencies.end());
    std::sort(latencies.begin(), latencies.end());
    late += run.late;
  }
  void Print(double plain) const {
    const double s = Median();
    std::printf("  %-22s %8.3f s %7.1f MB/s  b/a %.3f  (runs", name.c_str(), s,
                static_cast<double>(FloodBytes) / 1e6 / s, plain / s);
    for (const double r : seconds)
      std::printf(" %.3f", r);
    std::printf(")\n");
    PrintKeys("");
  }
  void PrintKeys(const std::string& label) const {
    std::printf("  %-22s key to server p50 %6.1f ms  p99 %6.1f ms  worst %6.1f ms  (%zu keys, "
                "%zu sent only after the close)\n",
                label.c_str(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : latencies.back(), latencies.size(), late);
  }
};

} // namespace

TEST_CASE("flood benchmark: the Windows program under Wine beside the Linux program" *
          doctest::skip()) {
  const std::string exe = Required("LANTREL_EXE");
  const std::string linuxExe = Required("LANTREL_LINUX_EXE");
  const char* runsSet = std::getenv("LANTREL_BENCH_RUNS");
  const int runs = std::max(1, runsSet ? std::atoi(runsSet) : 3);
  Desktop desktop;
  // The Linux program draws on the same X server as the Windows one.
  unsetenv("QT_QPA_PLATFORM");

  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  // The cores this process may run on (fewer than the machine's under taskset).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  std::printf("floods under Wine: %s, %d of %u cores, load average %.1f when starting (the "
              "machine may be shared)\n",
              Desktop::WineVersion().c_str(), usable, std::thread::hardware_concurrency(), load);
  std::printf("lines78 (100 MB of 78-byte lines + CR LF), a key line every 50 ms, %d runs each, "
              "then 2 s of keys without a flood\n",
              runs);
  std::fflush(stdout);

  std::vector<double> plains;
  BuildFigures linuxBuild;
  linuxBuild.name = "(b) Linux window";
  BuildFigures windowsBuild;
  windowsBuild.name = "(c) Windows under Wine";
  for (int i = 0; i < runs; ++i) {
    plains.push_back(PlainReadSeconds());
    linuxBuild.Add(RunFlood(desktop, {linuxExe}));
    windowsBuild.Add(RunFlood(desktop, {"wine", exe}));
  }
  // The keys' own way through each build, with nothing arriving.
  BuildFigures linuxQuiet;
  linuxQuiet.Add(RunFlood(desktop, {linuxExe}, 0));
  BuildFigures windowsQuiet;
  windowsQuiet.Add(RunFlood(desktop, {"wine", exe}, 0));

  std::sort(plains.begin(), plains.end());
  const double plain = plains[plains.size() / 2];
  std::printf("  %-22s %8.3f s %7.1f MB/s\n", "(a) plain reader", plain,
              static_cast<double>(FloodBytes) / 1e6 / plain);
  linuxBuild.Print(plain);
  windowsBuild.Print(plain);
  linuxQuiet.PrintKeys("no flood, Linux");
  windowsQuiet.PrintKeys("no flood, Windows");
  const auto ratio = [](const BuildFigures& w, const BuildFigures& l, double p) {
    return Percentile(w.latencies, p) / Percentile(l.latencies, p);
  };
  std::printf("  Windows / Linux: time %.2f x; keys in the flood p50 %.2f x, p99 %.2f x; keys "
              "without it p50 %.2f x, p99 %.2f x\n",
              windowsBuild.Median() / linuxBuild.Median(), ratio(windowsBuild, linuxBuild, 0.5),
              ratio(windowsBuild, linuxBuild, 0.99), ratio(windowsQuiet, linuxQuiet, 0.5),
              ratio(windowsQuiet, linuxQuiet, 0.99));
  std::fflush(stdout);
}
