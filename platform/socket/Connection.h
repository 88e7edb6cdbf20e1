#pragma once
// The client connection's rules, on any platform: where a host leads, trying
// each address in turn, the handshake of a secured stream, the events and
// their nesting, the epoch that tells a handler's caller whether its
// connection is still there, the send queue, and securing an open
// connection. It runs on an EventLoop and a stream::Stream of the platform's,
// and tells its owner what happens through Events; TClientSocket is that
// owner on Qt, and its header says what the program sees.
//
// One state says where the connection stands, and one table (Connection.cpp)
// what each state allows: whether the component counts as active, which
// step of the connection is watched, whether bytes are received, and what
// a send does.

#include "ErrorEvent.h"
#include "EventLoop.h"
#include "Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace client {

// What the owner hears. Any of these may destroy the connection, or end it,
// or start another; the connection touches nothing of itself afterwards
// unless it is still the same.
class Events {
public:
  virtual void Connected() = 0;
  virtual void Readable() = 0;
  virtual void Disconnected() = 0;
  // code may be changed; left non-zero, the connection raises its Exception.
  virtual void Failed(TErrorEvent event, int& code) = 0;
  virtual void Notice(const std::string& text) = 0;

protected:
  ~Events() = default;
};

using StreamMaker = std::function<std::unique_ptr<stream::Stream>()>;

// Where a host leads before any packet leaves: the addresses to try, a name
// to look up, or a failure to report. Written "tls://host" or
// "tls-insecure://host", it asks for TLS, verified or not.
struct Route {
  enum class Way : std::uint8_t { Try, LookUp, Fail };
  Way way = Way::Fail;
  std::string name; // the host without its scheme (brackets kept)
  bool tls = false;
  bool verify = true;
  std::vector<stream::Address> addresses; // Try, ports 0
  std::string lookup;                     // LookUp: the name asked for
  TErrorEvent failure = eeConnect;        // Fail
  int code = 0;                           // Fail
};
Route RouteOf(const std::string& host);

class Connection final {
public:
  // plain makes the system's plain TCP stream each attempt runs on.
  Connection(EventLoop& loop, Events& events, StreamMaker plain);
  ~Connection(); // closes silently
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Active() const;
  // Starts an attempt (an empty host raises Exception); while active, nothing.
  void Activate(const std::string& host, int port);
  // While active: closes and reports the disconnection before returning.
  void Deactivate();

  // Sends every byte, in order, queueing what the system does not take now;
  // the bytes taken now.
  int Send(const std::string& text);
  // All bytes readable now (possibly none).
  std::string Receive();
  // The same, read into buffer from its start; returns how many bytes came.
  // The buffer is only ever grown, never shrunk: a reader that keeps it from
  // read to read reads into memory it already has. Its bytes past the count
  // are left as they were.
  std::size_t ReceiveInto(std::string& buffer);
  // Secures the open plain connection (raises Exception where it cannot).
  void StartTls();
  bool Secure() const;
  std::size_t PendingSendBytes() const;
  // What each later attempt runs on (the plain stream when empty).
  void SetStreamMaker(StreamMaker maker);
  // While Failed runs: the connection's own words for the error, if any.
  const std::string& ErrorText() const { return errorText; }

  enum class State : std::uint8_t {
    Idle,        // no connection and no attempt
    Resolving,   // waiting for the host lookup
    Connecting,  // an attempt to one address is on its way
    Handshaking, // established; the stream's handshake runs before it counts as open
    Upgrading,   // active; the handshake that secures the open connection runs
    Open,        // active, watched both ways
    Halted,      // active, but the system reported an error: nothing more is watched
    Draining,    // as Halted, while the bytes that arrived before the error are offered
    Failing,     // a failed send or receive is being reported; closed once that is done
  };

private:
  struct Life;
  class Epoch;
  enum class Wait : std::uint8_t { None, Read, Write };
  static Wait WaitOf(const stream::Result& r);

  Epoch epoch() const;
  void later(std::function<void()> fn);

  // The attempt.
  void tryAddresses(bool fromLoop);
  void lookedUp(const std::vector<stream::Address>& found);
  void attemptFailed(TErrorEvent event, int code, const std::string& reason = {});
  void finishConnect();
  void handshake();
  void established();
  void upgraded();
  void sessionNotice();
  std::unique_ptr<stream::Stream> newStream();

  // The open connection.
  void ready(Readiness readiness);
  void readable();
  bool pendingErrorReported();
  void drain(const stream::Result& peeked);
  void ended(stream::End end);
  void offer();
  void watchIncoming();
  void flush();

  void watch();
  void arm();
  void closeConnection(bool orderly);
  void dropLink();

  void raiseError(TErrorEvent event, int& code, const std::string& reason = {});
  // The failure of a send or a receive: close, then Failed and Disconnected.
  void connectionFailed(TErrorEvent event, int code, const std::string& reason = {});
  // An error the system reports about the connection: Failed only.
  void systemError(int code, const std::string& reason = {});

  bool queued() const { return outOffset < outQueue.size(); }

  EventLoop& loop;
  Events& events;
  const StreamMaker plainStream;
  StreamMaker makeStream;

  State state = State::Idle;
  std::shared_ptr<Life> life;
  Route route;
  std::size_t nextAddress = 0;
  int lastError = 0;
  std::uint16_t attemptPort = 0;
  std::string errorText;

  std::unique_ptr<stream::Stream> link;
  std::unique_ptr<EventLoop::Watch> watcher;
  // What the connection's own step waits for: the attempt, the handshake,
  // or offering incoming data (None while the program leaves it unread).
  Wait stepWait = Wait::None;
  // What the queued bytes wait for, while there are any.
  Wait sendWait = Wait::None;
  std::string outQueue;
  std::size_t outOffset = 0;
  // Offers what the stream holds itself, which no readiness will announce.
  std::unique_ptr<EventLoop::Timer> offerTimer;
  // Counts receives, so that an offer knows whether its handler read.
  std::uint64_t receives = 0;
};

} // namespace client
