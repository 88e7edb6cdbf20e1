#include "Win.h"

#include "Ansi.h"
#include "Application.h"
#include "Queue.h"
#include "Win32EventLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr UINT ReadyMessage = WM_APP + 1;
constexpr UINT ResolvedMessage = WM_APP + 2;
constexpr wchar_t LoopClass[] = L"LantrelEventLoop";

LRESULT CALLBACK LoopProcedure(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);

HWND MakeLoopWindow(void* owner) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LoopProcedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = LoopClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // The owner travels as the creation parameter, which the window procedure stores at WM_NCCREATE.
  return ::CreateWindowExW(0, LoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           ::GetModuleHandleW(nullptr), owner);
}

// A datagram socket on 127.0.0.1 that the poll thread also waits for, and
// one to send it a byte: how the window thread wakes the poll thread when
// what is watched changes.
struct Waker {
  SOCKET in = INVALID_SOCKET;
  SOCKET out = INVALID_SOCKET;
  sockaddr_in address{};

  Waker() {
    in = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    out = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port is left at 0, so bind lets the system choose a free one; getsockname then writes it
    // into address, where Wake sends its byte.
    if (in == INVALID_SOCKET || out == INVALID_SOCKET ||
        ::bind(in, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(in, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw Exception("La boucle des connexions ne peut pas d\xE9marrer.");
    // Lets Drain stop when nothing is left instead of blocking the poll thread.
    u_long nonBlocking = 1;
    ::ioctlsocket(in, FIONBIO, &nonBlocking);
  }
  ~Waker() {
    ::closesocket(in);
    ::closesocket(out);
  }
  // The datagram stays queued on the socket, so a wake sent just before the poll thread starts to
  // wait still ends that wait.
  void Wake() {
    const char byte = 0;
    ::sendto(out, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  void Drain() {
    char bytes[64];
    // Empties the socket, so several wakes cost a single round.
    while (::recv(in, bytes, sizeof bytes, 0) > 0) {
    }
  }
};

} // namespace

struct Win32EventLoop::Impl {
  struct Watched {
    stream::Handle handle;
    std::function<void(client::Readiness)> ready;
    // With neither flag set, the socket is left out of the poll altogether.
    bool read = false;
    bool write = false;
  };

  HWND window = nullptr;
  // Held only through weak pointers elsewhere; their expiry means that the loop has gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // What the window thread watches, by watch number.
  std::map<unsigned, Watched> watches;
  unsigned nextWatch = 1;

  // Timers by number, the window's own.
  std::map<UINT_PTR, std::function<void()>> timers;
  UINT_PTR nextTimer = 1;

  // Shared with the poll thread.
  std::mutex lock;
  std::condition_variable resume;
  // A copy of the watched sockets, under lock, because the watches themselves belong to the window
  // thread.
  std::vector<WSAPOLLFD> polled; // what the poll thread waits for
  bool pollAgain = true;         // the window thread has taken the last report
  bool quit = false;
  Waker waker;
  std::thread poller;

  // Shared with the lookup threads: whether anyone still takes their answers.
  struct Answers {
    std::mutex lock;
    HWND window = nullptr;
  };
  // Shared ownership lets a lookup that outlasts the loop still lock this and find no window.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  // Belongs to the message that carries it: the window procedure frees it, whether or not the loop
  // is still attached.
  struct Answer {
    std::function<void(std::vector<stream::Address>)> call;
    std::vector<stream::Address> addresses;
  };

  Impl() {
    window = MakeLoopWindow(this);
    answers->window = window;
    // Started last, since the thread uses the window and the members above.
    poller = std::thread([this] { poll(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> hold(answers->lock);
      // A lookup that finishes after this finds no window and drops its answer.
      answers->window = nullptr;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      // The poll thread may be waiting on the condition or inside WSAPoll, so both are woken after
      // quit is set.
      quit = true;
    }
    resume.notify_one();
    waker.Wake();
    // Joined before the window is destroyed, because the thread posts to it.
    poller.join();
    for (const auto& timer : timers)
      ::KillTimer(window, timer.first);
    ::DestroyWindow(window);
  }

  // The poll thread: waits until something watched is ready, tells the
  // window thread once, and waits for it to have answered before it looks
  // again, so that a socket left unread is not reported over and over.
  void poll() {
    std::vector<WSAPOLLFD> fds;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock);
        // Sleeps while nothing is watched, and after a report until the window thread has dealt
        // with it.
        resume.wait(hold, [this] { return quit || (pollAgain && !polled.empty()); });
        if (quit)
          return;
        // Copied so that the lock is not held during the wait, which may last indefinitely.
        fds = polled;
      }
      // The waker goes last, and the loop below stops one short of the end, so that a wake alone
      // does not count as a ready socket.
      fds.push_back({waker.in, POLLRDNORM, 0});
      const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1);
      if (fds.back().revents)
        waker.Drain();
      bool ready = false;
      for (std::size_t i = 0; n > 0 && i + 1 < fds.size(); ++i)
        ready = ready || fds[i].revents != 0;
      if (!ready)
        continue; // woken: what is watched changed
      std::lock_guard<std::mutex> hold(lock);
      if (quit)
        return;
      // Set under the same lock as the message is posted, so at most one report is under way.
      pollAgain = false;
      ::PostMessageW(window, ReadyMessage, 0, 0);
    }
  }

  // What the poll thread waits for, after a watch changed.
  void republish() {
    // The set is rebuilt from all the watches, on the window thread. The wake at the end breaks
    // off a wait on the older copy.
    std::vector<WSAPOLLFD> fds;
    for (const auto& [id, w] : watches) {
      const SHORT events = static_cast<SHORT>((w.read ? POLLRDNORM : 0) | (w.write ? POLLWRNORM : 0));
      if (events)
        fds.push_back({static_cast<SOCKET>(w.handle), events, 0});
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      polled = std::move(fds);
    }
    resume.notify_one();
    waker.Wake();
  }

  // The window thread: the sockets asked again, each ready watch called.
  void ready() {
    // The sockets are asked afresh, without waiting, since watches may have changed after the
    // message was posted. Entry i here and entry i of fds are the same socket; this one also keeps
    // the watch number.
    std::vector<std::pair<unsigned, WSAPOLLFD>> asked;
    for (const auto& [id, w] : watches) {
      const SHORT events = static_cast<SHORT>((w.read ? POLLRDNORM : 0) | (w.write ? POLLWRNORM : 0));
      if (events)
        asked.push_back({id, {static_cast<SOCKET>(w.handle), events, 0}});
    }
    std::vector<WSAPOLLFD> fds;
    for (const auto& a : asked)
      fds.push_back(a.second);
    if (!fds.empty() && ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 0) > 0) {
      // Any call may destroy the loop itself (its connection's owner gone),
      // or a watch, or change what a watch waits for.
      const std::weak_ptr<int> still = alive;
      // Answers false only when the loop has been destroyed. The caller must then return at once,
      // without touching a member.
      auto call = [this, &still](unsigned id, client::Readiness readiness) {
        if (still.expired())
          return false;
        // Looked up again before each call because an earlier handler may have removed the watch.
        // Numbers count upwards, so a watch made meanwhile is not taken for the old one.
        const auto it = watches.find(id);
        if (it == watches.end())
          return true;
        // An earlier handler may also have stopped this kind of waiting.
        const bool wanted = readiness == client::Readiness::Read ? it->second.read
                                                                  : it->second.write;
        if (!wanted)
          return true;
        // A copy, because the handler may destroy its own watch and with it the stored function.
        const auto handler = it->second.ready;
        TApplication::Guard([&handler, readiness] { handler(readiness); });
        return !still.expired();
      };
      for (std::size_t i = 0; i < fds.size(); ++i) {
        const SHORT got = fds[i].revents;
        const unsigned id = asked[i].first;
        if (!got)
          continue;
        const auto it = watches.find(id);
        if (it == watches.end())
          continue;
        // A failed connect: an error condition to a watch for writing.
        if ((got & (POLLERR | POLLNVAL)) && it->second.write) {
          // The error replaces both other calls for this socket in this round.
          if (!call(id, client::Readiness::Error))
            return;
          continue;
        }
        // A hang-up, or an error on a socket watched only for reading, is told as Read. When a
        // socket is ready both ways, Read comes first and Write follows only if the watch still
        // wants it.
        if ((got & (POLLRDNORM | POLLHUP | POLLERR)) && !call(id, client::Readiness::Read))
          return;
        if ((got & POLLWRNORM) && !call(id, client::Readiness::Write))
          return;
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      // Only after the handlers have run, so that data they have read is not reported a second
      // time.
      pollAgain = true;
    }
    republish();
  }

  void resolved(LPARAM lParam) {
    // Takes ownership first, so the answer is freed however the call ends.
    std::unique_ptr<Answer> answer(reinterpret_cast<Answer*>(lParam));
    TApplication::Guard([&answer] { answer->call(answer->addresses); });
  }

  // The system's timers repeat; stopping it here makes each one fire once.
  void timer(UINT_PTR id) {
    ::KillTimer(window, id);
    const auto it = timers.find(id);
    if (it == timers.end())
      return;
    const auto fire = it->second;
    // Removed before it fires, so the call may start the timer again or destroy it.
    timers.erase(it);
    TApplication::Guard(fire);
  }
};

namespace {

LRESULT CALLBACK LoopProcedure(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The message still goes on to DefWindowProcW below, whose answer lets the creation continue.
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<Win32EventLoop::Impl*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (loop) {
    switch (msg) {
    case ReadyMessage:
      loop->ready();
      return 0;
    case ResolvedMessage:
      loop->resolved(lParam);
      return 0;
    case WM_TIMER:
      loop->timer(wParam);
      return 0;
    default:
      break;
    }
  } else if (msg == ResolvedMessage) {
    // No loop is attached any more, so the answer is freed without being called.
    delete reinterpret_cast<Win32EventLoop::Impl::Answer*>(lParam);
    return 0;
  }
  return ::DefWindowProcW(handle, msg, wParam, lParam);
}

class PollWatch final : public client::EventLoop::Watch {
public:
  PollWatch(Win32EventLoop::Impl& loop, unsigned id) : FLoop(loop), FId(id) {}
  ~PollWatch() override {
    // Erased first, so that the set published next no longer holds this socket.
    FLoop.watches.erase(FId);
    FLoop.republish();
  }
  PollWatch(const PollWatch&) = delete;
  PollWatch& operator=(const PollWatch&) = delete;

  void Enable(bool read, bool write) override {
    // The entry exists as long as this object does, since only its destructor erases it.
    auto& w = FLoop.watches[FId];
    // Nothing changed, so the poll thread is left undisturbed.
    if (w.read == read && w.write == write)
      return;
    w.read = read;
    w.write = write;
    FLoop.republish();
  }

private:
  Win32EventLoop::Impl& FLoop;
  unsigned FId;
};

class WindowTimer final : public client::EventLoop::Timer {
public:
  WindowTimer(Win32EventLoop::Impl& loop, std::function<void()> fire)
      : FLoop(loop), FFire(std::move(fire)) {}
  ~WindowTimer() override { Stop(); }
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  void Start(int milliseconds) override {
    // Starting again replaces the earlier wait, so at most one is pending.
    Stop();
    if (milliseconds <= 0) {
      // As soon as the loop turns: the layer's queue, not the system's
      // timer, whose shortest wait is ten milliseconds or more.
      auto token = std::make_shared<int>(0);
      FSoon = token;
      // FSoon soon holds the only strong reference to the token, so resetting it makes the queued
      // call expire.
      QueueCall(std::weak_ptr<void>(token), [this] {
        // Cleared before firing, so that Active answers false inside the call. The function is
        // copied because it may destroy this timer.
        FSoon.reset();
        const auto fire = FFire;
        fire();
      });
      return;
    }
    // A fresh number for each start: a WM_TIMER already queued for the previous one finds no entry
    // and is ignored.
    FId = FLoop.nextTimer++;
    FLoop.timers[FId] = [this] {
      // The loop has already stopped this number and erased its entry, so Stop has nothing left to
      // undo.
      FId = 0;
      const auto fire = FFire;
      fire();
    };
    ::SetTimer(FLoop.window, FId, static_cast<UINT>(milliseconds), nullptr);
  }
  void Stop() override {
    FSoon.reset();
    if (FId) {
      ::KillTimer(FLoop.window, FId);
      FLoop.timers.erase(FId);
      FId = 0;
    }
  }
  bool Active() const override { return FId != 0 || FSoon; }

private:
  Win32EventLoop::Impl& FLoop;
  std::function<void()> FFire;
  UINT_PTR FId = 0;
  std::shared_ptr<int> FSoon;
};

// The name is the program's Windows-1252 bytes: the resolver is given its
// characters, whatever the system's code page.
std::vector<stream::Address> Lookup(const std::string& name) {
  std::vector<stream::Address> found;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  if (::GetAddrInfoW(ansi::ToWide(name).c_str(), nullptr, &hints, &list) != 0)
    return found;
  for (const ADDRINFOW* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      found.push_back(stream::Address::V4(ntohl(v4->sin_addr.s_addr)));
    } else if (a->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      std::array<unsigned char, 16> bytes{};
      std::memcpy(bytes.data(), &v6->sin6_addr, 16);
      found.push_back(stream::Address::V6(bytes, v6->sin6_scope_id));
    }
  }
  ::FreeAddrInfoW(list);
  return found;
}

} // namespace

Win32EventLoop::Win32EventLoop() : d(std::make_unique<Impl>()) {}

Win32EventLoop::~Win32EventLoop() {
  // Dropped before Impl is torn down, so that weak pointers to it have expired by the time the
  // members go.
  d->alive.reset();
}

std::unique_ptr<client::EventLoop::Watch>
Win32EventLoop::WatchHandle(stream::Handle handle, std::function<void(client::Readiness)> ready) {
  const unsigned id = d->nextWatch++;
  // Starts with both kinds off: nothing is reported until Enable is called.
  d->watches[id] = {handle, std::move(ready), false, false};
  return std::make_unique<PollWatch>(*d, id);
}

std::unique_ptr<client::EventLoop::Timer> Win32EventLoop::NewTimer(std::function<void()> fire) {
  return std::make_unique<WindowTimer>(*d, std::move(fire));
}

void Win32EventLoop::Resolve(const std::string& name,
                             std::function<void(std::vector<stream::Address>)> answer) {
  // getaddrinfo blocks, so each lookup has a thread of its own; its answer
  // comes back as a message, or is dropped when the loop has gone.
  std::thread([name, answer = std::move(answer), answers = d->answers]() mutable {
    auto result = std::make_unique<Impl::Answer>();
    result->call = std::move(answer);
    result->addresses = Lookup(name);
    // Held across the test and the post, so the loop cannot clear and destroy its window between
    // them. The answer is released only when the post succeeds; otherwise it is freed here.
    std::lock_guard<std::mutex> hold(answers->lock);
    if (answers->window &&
        ::PostMessageW(answers->window, ResolvedMessage, 0,
                       reinterpret_cast<LPARAM>(result.get())))
      result.release();
  }).detach();
}

void Win32EventLoop::Post(std::function<void()> call) {
  // Tied to the loop's token, so a call still queued when the loop goes is dropped.
  QueueCall(std::weak_ptr<void>(d->alive), std::move(call));
}

void Win32EventLoop::Report(const std::function<void()>& call) {
  TApplication::Guard(call);
}
