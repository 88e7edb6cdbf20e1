#pragma once
// A loopback TCP server for network tests. It runs on a thread of its own
// (POSIX sockets, no Qt), so it keeps serving while the test's thread is busy
// or blocked, and the test drives the client from the Qt loop as usual.
//
//   ScriptedPeer peer;                       // listens on 127.0.0.1, a free port
//   peer.script({peer::Send("hello\r\n"), peer::Pause(50ms), peer::Close()});
//   client.SetHost(peer.host()); client.SetPort(peer.port()); ...
//   QTRY_COMPARE(peer.received(), std::string("abc"));
//
// Every connection the peer accepts runs a copy of the current script, one
// step after another, while the peer records every byte the client sends
// (unless reading is stopped). A connection with nothing left in its script
// stays open and goes on reading until the client closes it. perform() adds
// steps to the live connection at any time, which is how a test makes sure
// that each segment is read on its own: send one, wait until the client has
// read it, send the next.
//
// Refusing is a closed port (closedPort()). A connection attempt that stays
// pending is made with a full accept queue (Options::fullBacklog): the peer
// listens with a backlog of 0 and fills it with a connection of its own that
// it never accepts, so the kernel drops further SYNs and the client keeps
// retransmitting. release() lets such attempts in: they complete on the
// client's next SYN retransmission, about a second later (the first one),
// longer for later ones.
//
// The accessors are thread-safe and never block, so a test on the Qt thread
// polls them with QTRY_COMPARE or QTest::qWaitFor while its loop keeps
// running. waitForReceived() blocks and is for code that does not need the
// loop.

#include "LoopbackPeer.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace peer {

struct Step {
  enum class Kind {
    Send,
    Pause,
    Close,
    Reset,
    ShutdownWrite,
    StopReading,
    StartReading,
    WaitReceived,
    WaitDelivered
  };
  Kind kind;
  std::string bytes;                  // Send
  std::chrono::milliseconds delay{0}; // Pause
  std::size_t count = 0;              // WaitReceived
};
using Script = std::vector<Step>;

// One send() of these bytes (TCP_NODELAY is set, so they leave at once as
// one segment as far as loopback goes). Blocks the connection's script until
// the kernel took them all.
Step Send(std::string bytes);
// Waits before the next step; the connection keeps reading meanwhile.
Step Pause(std::chrono::milliseconds delay);
// Orderly close (FIN). What the client had sent is read first, since closing
// with unread bytes would make the kernel send a reset instead.
Step Close();
// Abortive close: SO_LINGER 0, so the kernel sends a reset.
Step Reset();
// Ends the peer's sending side (FIN) and goes on reading what the client
// sends until the client closes.
Step ShutdownWrite();
// Stops and resumes reading: while stopped, the client's bytes stay in the
// kernel, its buffers fill up and its sends stop being taken.
Step StopReading();
Step StartReading();
// Waits until this connection has received at least count bytes in all.
Step WaitReceived(std::size_t count);
// Waits until the client's system has acknowledged every byte sent, so that
// a reset after it throws none of them away: they are all the client's to
// read.
Step WaitDelivered();
// Each segment sent on its own with a pause after it, so that a client
// reading promptly sees them as separate reads (perform() the steps one by
// one where a test must be sure of the split).
Script Segments(const std::vector<std::string>& segments, std::chrono::milliseconds gap);

} // namespace peer

class ScriptedPeer final : public peerbase::Shared<peer::Step> {
public:
  using Family = peerbase::Family;

  struct Options {
    Family family = Family::IPv4;
    // Receive buffer of accepted connections, in bytes (0: the system's
    // default). A small one makes a client's queue build up quickly once
    // reading stops.
    int receiveBuffer = 0;
    // Connection attempts stay pending until release().
    bool fullBacklog = false;
  };

  ScriptedPeer();
  explicit ScriptedPeer(Family family);
  explicit ScriptedPeer(const Options& options);
  // Closes every connection (the client sees an orderly close unless
  // unread bytes turn it into a reset) and stops the thread.
  ~ScriptedPeer();

  std::string host() const; // "127.0.0.1" or "::1"
  int port() const;
  Family family() const { return FOptions.family; }

  // script(), perform(), received(), receivedSize(), accepted() and open()
  // are the shared ones (peerbase::Shared).

  // Lets pending attempts complete (Options::fullBacklog).
  void release();

  // How many of the connections accepted the client closed (an orderly close
  // or a reset, seen while reading).
  int closedByClient() const;

  // Blocks until at least count bytes arrived or timeout passed.
  bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

  // A port refused on both loopback addresses: bound there and never
  // listening, and held so until the process ends, so that no other program
  // can start listening on it meanwhile.
  static int closedPort(Family family = Family::IPv4);
  // A name the hosts file gives a loopback IPv4 address, other than the local
  // names the client knows by itself, so that the system resolver answers it
  // without asking the network; empty if there is none.
  static std::string hostsFileLoopbackName();
  // The most a TCP connection's receive buffer grows to (the third figure of
  // net.ipv4.tcp_rmem), and so the most a client takes in one read.
  static std::size_t largestReceiveBuffer();

private:
  struct Connection {
    int fd = -1;
    std::deque<peer::Step> steps;
    bool reading = true;
    peerbase::Pause pause;
    std::size_t received = 0;
  };

  void run();
  void acceptPending();
  void readFrom(Connection& c);
  // Runs the connection's steps as far as they go now; false once it closed.
  bool advance(Connection& c);
  bool sendAll(Connection& c, const std::string& bytes);

  const Options FOptions;
  int FListen = -1;
  int FShadow = -1; // the port on the other loopback address, held but not listening
  int FFiller = -1; // the connection that fills the backlog, never accepted
  int FFillerPort = 0;
  int FPort = 0;
  std::vector<Connection> FConnections; // the peer thread's own
  int FClosedByClient = 0;              // under FMutex

  std::thread FThread;
};
