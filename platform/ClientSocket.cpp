// Placeholder until the real socket lands: never connects.
#include "ClientSocket.h"

struct TClientSocket::Impl {
  AnsiString host;
  int port = 0;
};

int TCustomWinSocket::SendText(const AnsiString&) { return 0; }
AnsiString TCustomWinSocket::ReceiveText() { return {}; }
bool TCustomWinSocket::Connected() const { return false; }

TClientSocket::TClientSocket(QObject* owner) : QObject(owner), d(std::make_unique<Impl>()) {}
TClientSocket::~TClientSocket() = default;
bool TClientSocket::Active() const { return false; }
void TClientSocket::SetActive(bool active) {
  if (active && d->host.empty())
    throw Exception("Aucun h\xF4te indiqu\xE9.");
}
AnsiString TClientSocket::Host() const { return d->host; }
void TClientSocket::SetHost(const AnsiString& host) { d->host = host; }
int TClientSocket::Port() const { return d->port; }
void TClientSocket::SetPort(int port) { d->port = port; }
std::size_t TClientSocket::PendingSendBytes() const { return 0; }
