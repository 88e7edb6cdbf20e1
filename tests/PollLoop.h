#pragma once
// The smallest event loop the client connection runs on: poll() over the
// watched handles, timers and posted calls in one thread, no toolkit. It is
// what a platform provides, written as plainly as it can be, so that tests
// can run the connection's rules without Qt. An error condition on a handle
// watched for writing alone (an attempt on its way) is told as such, as some
// systems tell a failed connect, not as writability.
//
// Names are looked up in a table the test fills (the answer comes from the
// loop, like any system's answer); a name not in it does not resolve.
// What escapes a call from the loop is kept in reports, in order.

#include "EventLoop.h"
#include "TextTypes.h"

#include <poll.h>

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class PollLoop final : public client::EventLoop {
  class HandleWatch final : public client::EventLoop::Watch {
  public:
    HandleWatch(PollLoop& owner, stream::Handle h, std::function<void(client::Readiness)> r)
        : loop(owner), handle(h), ready(std::move(r)) {
      loop.watches.insert(this);
    }
    ~HandleWatch() override { loop.watches.erase(this); }
    void Enable(bool forRead, bool forWrite) override {
      read = forRead;
      write = forWrite;
    }
    short Events() const { return static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)); }
    void Tell(short revents) {
      const std::set<HandleWatch*>& live = loop.watches;
      PollLoop& l = loop;
      const auto call = [&](client::Readiness readiness) {
        const auto copy = ready; // the watch may go during the call
        l.Report([&copy, readiness] { copy(readiness); });
        return live.count(this) != 0;
      };
      if (write && !read && (revents & POLLERR) != 0) {
        call(client::Readiness::Error);
        return;
      }
      if (read && (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !call(client::Readiness::Read))
        return;
      if (write && (revents & POLLOUT) != 0)
        call(client::Readiness::Write);
    }

    PollLoop& loop;
    const stream::Handle handle;

  private:
    std::function<void(client::Readiness)> ready;
    bool read = false;
    bool write = false;
  };

  class LoopTimer final : public client::EventLoop::Timer {
  public:
    LoopTimer(PollLoop& owner, std::function<void()> f) : loop(owner), fire(std::move(f)) {
      loop.timers.insert(this);
    }
    ~LoopTimer() override { loop.timers.erase(this); }
    void Start(int milliseconds) override {
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      active = true;
    }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    bool Due(std::chrono::steady_clock::time_point now) const { return active && now >= due; }
    void Fire() {
      active = false;
      const auto copy = fire; // the timer may go during the call
      loop.Report(copy);
    }

  private:
    PollLoop& loop;
    std::function<void()> fire;
    std::chrono::steady_clock::time_point due;
    bool active = false;
  };

public:
  std::map<std::string, std::vector<stream::Address>> names;
  std::vector<std::string> reports;

  std::unique_ptr<Watch> WatchHandle(stream::Handle handle,
                                     std::function<void(client::Readiness)> ready) override {
    return std::make_unique<HandleWatch>(*this, handle, std::move(ready));
  }
  std::unique_ptr<Timer> NewTimer(std::function<void()> fire) override {
    return std::make_unique<LoopTimer>(*this, std::move(fire));
  }
  void Resolve(const std::string& name,
               std::function<void(std::vector<stream::Address>)> answer) override {
    const auto found = names.find(name);
    std::vector<stream::Address> addresses =
        found != names.end() ? found->second : std::vector<stream::Address>{};
    Post([answer = std::move(answer), addresses] { answer(addresses); });
  }
  void Post(std::function<void()> call) override { posted.push_back(std::move(call)); }
  void Report(const std::function<void()>& call) override {
    try {
      call();
    } catch (const std::exception& e) {
      reports.emplace_back(e.what());
    } catch (...) {
      reports.emplace_back("?");
    }
  }

  // Turns the loop until done() holds or limit passes; whether it held.
  template <typename Done>
  bool RunUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      Turn(10);
    }
    return true;
  }
  // The handles watched now.
  std::vector<stream::Handle> Handles() const {
    std::vector<stream::Handle> handles;
    for (const HandleWatch* w : watches)
      handles.push_back(w->handle);
    return handles;
  }
  // Turns the loop for a while, whatever happens.
  void RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
  }

private:
  // One turn: the posted calls, the timers due, then the handles' readiness,
  // waiting at most waitMs for it.
  void Turn(int waitMs) {
    std::deque<std::function<void()>> calls;
    calls.swap(posted);
    for (auto& call : calls)
      Report(call);

    const auto now = std::chrono::steady_clock::now();
    for (LoopTimer* t : std::vector<LoopTimer*>(timers.begin(), timers.end()))
      if (timers.count(t) != 0 && t->Due(now))
        t->Fire();
    if (!posted.empty())
      waitMs = 0;

    std::vector<pollfd> fds;
    std::vector<HandleWatch*> owners;
    for (HandleWatch* w : watches)
      if (const short events = w->Events(); events != 0) {
        fds.push_back({w->handle, events, 0});
        owners.push_back(w);
      }
    if (::poll(fds.data(), fds.size(), waitMs) <= 0)
      return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A call may destroy any watch, this one or the next.
      if (watches.count(owners[i]) != 0 && fds[i].revents != 0)
        owners[i]->Tell(fds[i].revents);
    }
  }

  std::deque<std::function<void()>> posted;
  std::set<HandleWatch*> watches;
  std::set<LoopTimer*> timers;
};
