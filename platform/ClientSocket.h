#pragma once
// The TCP client component: a non-blocking byte stream on the UI thread
// (plain TCP through the system's stream), host names resolved
// asynchronously. Its rules are client::Connection's, the same on every
// platform, run on Qt's event loop (QtEventLoop); the stream does the system
// calls and says which readiness each step waits for.
// Error numbers are the system's own (errno values here). Events run on the
// UI thread, from the loop or nested inside the call that caused them:
//  - activating starts an attempt and returns at once (an empty host raises
//    Exception); every resolved address is tried in turn; "localhost" and
//    names ending in ".localhost" stand for ::1 and 127.0.0.1; only when all
//    fail is one OnError raised. A new activation abandons a pending attempt.
//  - deactivating while active closes the socket and raises OnDisconnect
//    before returning; while inactive it does nothing.
//  - orderly close by the server: OnDisconnect. An error the system reports
//    about the connection (a reset: eeGeneral; a failed attempt: eeConnect;
//    a name that does not resolve: eeLookup): OnError only, and after a reset
//    Active stays true until the program deactivates the component.
//    A failed send or receive (eeSend, eeReceive): OnError while still
//    active, then close and OnDisconnect, nested inside the call.
//  - OnRead is raised while data is waiting. A handler that does not call
//    ReceiveText (or no handler at all) leaves the data in the system, and
//    the component stops watching the connection until ReceiveText is called.
//  - an OnError handler that leaves ErrorCode non-zero makes the component
//    raise an Exception of its own ("Erreur de socket n°<code>."); from the
//    loop it goes to the application's error report. It comes after the
//    OnDisconnect that follows a failed send or receive; should that
//    OnDisconnect fail as well, its failure goes to the error report at once
//    and the component's Exception still leaves the call, so both are shown.
//  - the destructor closes the connection silently.
//
// Secure connections: a host written "tls://host" is reached over TLS, the
// server's certificate verified against the system's trust store and the
// host name or address; "tls-insecure://host" takes any certificate. The
// handshake runs after the TCP connection and before OnConnect; a failed one
// is OnError (eeConnect) whose ErrorText() says why, with no OnConnect and
// no OnDisconnect, and nothing the program sent goes out. StartTLS() secures
// an open plain connection in place (after the server agreed to it): Active
// stays true, what is sent meanwhile waits and goes out encrypted; a failed
// upgrade is OnError while active, then close and OnDisconnect. OnNotice
// tells what the user should know about the security of the connection:
// the session agreed (protocol, cipher, certificate), and a server that
// ended the session without its close notice (the end may have been cut
// off), raised just before that end's OnDisconnect. Deactivating sends the
// close notice before closing.

#include "ErrorEvent.h"
#include "Types.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

// Only ctNonBlocking is implemented; see SetClientType.
enum TClientType { ctNonBlocking, ctBlocking };

class TClientSocket;
namespace stream {
class Stream;
}

// The connection object handed to the events.
class TCustomWinSocket final {
public:
  explicit TCustomWinSocket(TClientSocket& owner) : FOwner(owner) {}
  // Sends every byte of text, in order: what the system does not take at once
  // is queued and written as the socket becomes writable. Sends nothing while
  // not connected. Returns the number of bytes taken now.
  int SendText(const AnsiString& text);
  // All bytes readable now (possibly none).
  AnsiString ReceiveText();
  // The same, read into buffer from its start; returns how many bytes came.
  // The buffer is only ever grown (what grows is zero-filled once), never
  // shrunk: a reader that keeps it from read to read reads into memory it
  // already has. Its bytes past the count are left as they were.
  std::size_t ReceiveInto(AnsiString& buffer);
  bool Connected() const;
  // While OnError runs: the component's own words for the error, where it
  // has more to say than the number (a refused certificate, a failed
  // handshake); empty for the system's error numbers.
  AnsiString ErrorText() const;

private:
  TClientSocket& FOwner;
};

class TClientSocket final : public TObject {
public:
  // Destroyed with its owner, if it has one.
  explicit TClientSocket(TOwner* owner);
  ~TClientSocket() override;
  LANTREL_NO_COPY(TClientSocket);

  bool Active() const;
  void SetActive(bool active);
  AnsiString Host() const;
  void SetHost(const AnsiString& host);
  // The name or address Host reaches, without its "tls://" or
  // "tls-insecure://".
  AnsiString HostName() const;
  int Port() const;
  // Any 32-bit value; an attempt with a port outside 0 to 65535 fails with
  // OnError(eeConnect, EINVAL).
  void SetPort(int port);
  // Always non-blocking: SetClientType accepts either value and does nothing,
  // and ClientType always answers ctNonBlocking.
  TClientType ClientType() const { return ctNonBlocking; }
  void SetClientType(TClientType) {}

  TCustomWinSocket* Socket() { return &FSocket; }

  // Secures the open plain connection with TLS, the certificate verified
  // against the host name given (without any "tls://"). Raises Exception
  // (French message) when there is no open connection, when it is secure
  // already or being secured, or while bytes sent before wait to go out in
  // the clear. May be called from any handler, OnRead included.
  void StartTLS();
  // Whether the connection is open over TLS.
  bool Secure() const;

  // Bytes queued for sending and not yet taken by the system.
  std::size_t PendingSendBytes() const;

  // What each later attempt runs on: a stream that holds no descriptor yet
  // (plain TCP when not set). For streams that layer on the connection.
  void SetStreamMaker(std::function<std::unique_ptr<stream::Stream>()> maker);

  std::function<void(TObject* Sender, TCustomWinSocket* Socket)> OnConnect;
  std::function<void(TObject* Sender, TCustomWinSocket* Socket)> OnRead;
  std::function<void(TObject* Sender, TCustomWinSocket* Socket)> OnDisconnect;
  std::function<void(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                     int& ErrorCode)>
      OnError;
  std::function<void(TObject* Sender, TCustomWinSocket* Socket, const AnsiString& Text)> OnNotice;

private:
  friend class TCustomWinSocket;
  struct Impl;
  std::unique_ptr<Impl> d;
  TCustomWinSocket FSocket{*this};
};
