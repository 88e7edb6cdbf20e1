#pragma once
// The client connection's event loop on Win32. A thread of its own waits
// for the watched sockets with WSAPoll and tells the window thread through a
// message-only window when one is ready; the window thread asks the sockets
// again (the readiness reported is always the present one) and makes the
// calls. Timers are the window's, names are looked up with getaddrinfo on a
// thread of their own, posted calls go through the layer's queue. Every call
// into the connection comes from the message loop, guarded by the
// application's error report.

#include "EventLoop.h"

#include <memory>

class Win32EventLoop final : public client::EventLoop {
public:
  Win32EventLoop();
  ~Win32EventLoop() override;

  std::unique_ptr<Watch> WatchHandle(stream::Handle handle,
                                     std::function<void(client::Readiness)> ready) override;
  std::unique_ptr<Timer> NewTimer(std::function<void()> fire) override;
  void Resolve(const std::string& name,
               std::function<void(std::vector<stream::Address>)> answer) override;
  void Post(std::function<void()> call) override;
  void Report(const std::function<void()>& call) override;

  struct Impl;

private:
  std::unique_ptr<Impl> d;
};
