#pragma once
// The client connection's event loop on Qt: QSocketNotifier watches the
// handle, QTimer times and posts, QHostInfo looks names up, and
// TApplication::Guard takes what escapes a call.

#include "EventLoop.h"

#include <QObject>

#include <memory>

class QtEventLoop final : public client::EventLoop {
public:
  QtEventLoop();
  ~QtEventLoop() override;

  std::unique_ptr<Watch> WatchHandle(stream::Handle handle,
                                     std::function<void(client::Readiness)> ready) override;
  std::unique_ptr<Timer> NewTimer(std::function<void()> fire) override;
  void Resolve(const std::string& name,
               std::function<void(std::vector<stream::Address>)> answer) override;
  void Post(std::function<void()> call) override;
  void Report(const std::function<void()>& call) override;

private:
  // Calls of this loop running now, shared with its watches and timers: a
  // notifier or a timer must not be deleted while it is emitting.
  std::shared_ptr<int> running = std::make_shared<int>(0);
  // Posted calls answer to it, so that they are dropped with the loop.
  QObject context;
};
