#pragma once
// The TCP client component on Win32: the rules of client::Connection (the
// same on every platform; platform/ClientSocket.h states the contract in
// full) over a Windows Sockets stream and Win32EventLoop. Error numbers are
// the Windows Sockets codes, as the component has always reported them on
// this system: 10061 for a refused connection, 10054 for a reset, 10060 for
// a connection that timed out, 11001 for a name that does not resolve.
// Events run on the UI thread, from the message loop or nested inside the
// call that caused them.

#include "Component.h"
#include "ErrorEvent.h"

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
  // The buffer is only ever grown, never shrunk; its bytes past the count
  // are left as they were.
  std::size_t ReceiveInto(AnsiString& buffer);
  bool Connected() const;
  // While OnError runs: the component's own words for the error, where it
  // has more to say than the number; empty for the system's error numbers.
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
  // The name or address Host reaches, without its "tls://" or "tls-insecure://".
  AnsiString HostName() const;
  int Port() const;
  // Any 32-bit value; an attempt with a port outside 0 to 65535 fails with
  // OnError(eeConnect, WSAEINVAL).
  void SetPort(int port);
  // Always non-blocking.
  TClientType ClientType() const { return ctNonBlocking; }
  void SetClientType(TClientType) {}

  TCustomWinSocket* Socket() { return &FSocket; }

  // Secures the open plain connection with TLS (see platform/ClientSocket.h).
  void StartTLS();
  bool Secure() const;
  std::size_t PendingSendBytes() const;
  // While OnDisconnect runs: the bytes queued for sending that the close
  // threw away (sent while STARTTLS was being agreed, or waiting for a
  // server that did not read).
  std::size_t UnsentBytes() const;
  // How long a TLS handshake may take before it fails with OnError
  // (eeConnect, ETIMEDOUT) and words saying so: 30 seconds. Tests shorten it.
  void SetHandshakeLimit(int milliseconds);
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
