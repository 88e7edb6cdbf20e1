#pragma once
// What the client connection needs of the system's event loop, and all it
// needs: watching a socket handle for reading or writing, a timer, looking a
// host name up, and running a call later. Each platform implements it once
// (QtEventLoop on Qt); the connection's rules are written against it alone.
//
// Every call the loop makes into its user (a readiness, a timer, an answer,
// a posted call) comes from the loop itself, never from inside a call of the
// user's, and through Report: what escapes it goes to the application's error
// report rather than into the loop. A watch or a timer may be destroyed at
// any time, from inside its own call too; it calls nothing after that.

#include "Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace client {

// What a watched handle has to say.
enum class Readiness : std::uint8_t {
  Read,  // readable, or the peer's end or a reset is there to be read
  Write, // writable
  Error, // an error condition; a system may tell a failed connect so, not as writable
};

class EventLoop {
public:
  virtual ~EventLoop() = default;
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // One handle watched. Nothing is watched until Enable says what.
  class Watch {
  public:
    virtual ~Watch() = default;
    // What ready is called for from now on; a watch for writing may be told
    // of an error condition instead.
    virtual void Enable(bool read, bool write) = 0;
  };
  virtual std::unique_ptr<Watch> WatchHandle(stream::Handle handle,
                                             std::function<void(Readiness)> ready) = 0;

  // A single-shot timer.
  class Timer {
  public:
    virtual ~Timer() = default;
    // Fires once, milliseconds from now (0: as soon as the loop turns);
    // starting it again starts it over.
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
  };
  virtual std::unique_ptr<Timer> NewTimer(std::function<void()> fire) = 0;

  // Looks a host name up without blocking; answer gets every address it has
  // (ports 0), none when the name does not resolve. A lookup cannot be called
  // off: a user that no longer wants the answer ignores it.
  virtual void Resolve(const std::string& name,
                       std::function<void(std::vector<stream::Address>)> answer) = 0;

  // Runs call once the loop turns.
  virtual void Post(std::function<void()> call) = 0;

  // Runs call now; what escapes it goes to the application's error report.
  virtual void Report(const std::function<void()>& call) = 0;
};

} // namespace client
