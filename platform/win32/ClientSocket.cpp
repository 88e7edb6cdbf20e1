/*
 * Joins the component's public face to client::Connection, which does the network work. Calls on
 * the component or its socket object are passed to the connection held in Impl; what happens there
 * comes back through Impl's overrides of client::Events, which call the handlers the program has
 * set. Host and port are kept here and handed over on activation.
 */
#include "Win.h"

#include "ClientSocket.h"

#include <chrono>
#include "Connection.h"
#include "Control.h"
#include "SystemStream.h"
#include "Win32EventLoop.h"

// The component's side of the connection: its events, raised from copies of
// the handlers, since a handler that destroys the component or assigns the
// event anew destroys the stored one while it is still running.
struct TClientSocket::Impl final : client::Events {
  explicit Impl(TClientSocket& owner) : q(owner) {}

  void Connected() override { raise(q.OnConnect); }
  void Readable() override { raise(q.OnRead); }
  void Disconnected() override { raise(q.OnDisconnect); }
  // The handler gets code by reference, so what it writes there goes back to the connection;
  // without a handler the code stays as it came.
  void Failed(TErrorEvent event, int& code) override {
    if (const auto handler = q.OnError)
      handler(&q, &q.FSocket, event, code);
  }
  void Notice(const std::string& text) override {
    if (const auto handler = q.OnNotice)
      handler(&q, &q.FSocket, text);
  }

  void raise(const std::function<void(TObject*, TCustomWinSocket*)>& event) {
    // Nothing of the component is touched once the handler returns, since it may be gone by then.
    if (const auto handler = event)
      handler(&q, &q.FSocket);
  }

  static std::unique_ptr<stream::Stream> plainStream() {
    return std::make_unique<stream::SystemStream>();
  }

  TClientSocket& q;
  AnsiString host;
  int port = 0;
  // The loop outlives the connection, whose watch and timer are the loop's.
  Win32EventLoop loop;
  client::Connection connection{loop, *this, plainStream};
};

// The socket object keeps only a reference to its component, so it must not be used after the
// component is destroyed.
int TCustomWinSocket::SendText(const AnsiString& text) {
  return FOwner.d->connection.Send(text);
}
AnsiString TCustomWinSocket::ReceiveText() {
  return FOwner.d->connection.Receive();
}
std::size_t TCustomWinSocket::ReceiveInto(AnsiString& buffer) {
  return FOwner.d->connection.ReceiveInto(buffer);
}
bool TCustomWinSocket::Connected() const {
  return FOwner.Active();
}
AnsiString TCustomWinSocket::ErrorText() const {
  return FOwner.d->connection.ErrorText();
}

TClientSocket::TClientSocket(TOwner* owner)
    : TObject(owner), d(std::make_unique<Impl>(*this)) {}

// Defaulted here and not in the header, because unique_ptr needs the whole of Impl to delete it.
TClientSocket::~TClientSocket() = default;

bool TClientSocket::Active() const {
  return d->connection.Active();
}

void TClientSocket::SetActive(bool active) {
  // Host and port are read at this moment; setting them later does not by itself reach the
  // connection until the next activation.
  if (active)
    d->connection.Activate(d->host, d->port);
  else
    d->connection.Deactivate();
}

AnsiString TClientSocket::Host() const {
  return d->host;
}
void TClientSocket::SetHost(const AnsiString& host) {
  d->host = host;
}
AnsiString TClientSocket::HostName() const {
  // Worked out from the stored host, so after SetHost it names the new one even if the open
  // connection was made to another.
  return client::RouteOf(d->host).name;
}
int TClientSocket::Port() const {
  return d->port;
}
void TClientSocket::SetPort(int port) {
  d->port = port;
}

void TClientSocket::StartTLS() {
  d->connection.StartTls();
}

bool TClientSocket::Secure() const {
  return d->connection.Secure();
}

std::size_t TClientSocket::PendingSendBytes() const {
  return d->connection.PendingSendBytes();
}

std::size_t TClientSocket::UnsentBytes() const {
  return d->connection.UnsentBytes();
}

void TClientSocket::SetHandshakeLimit(int milliseconds) {
  d->connection.SetHandshakeLimit(std::chrono::milliseconds(milliseconds));
}

void TClientSocket::SetStreamMaker(std::function<std::unique_ptr<stream::Stream>()> maker) {
  d->connection.SetStreamMaker(std::move(maker));
}
