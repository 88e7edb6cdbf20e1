#include "ClientSocket.h"

#include "Ansi.h"
#include "Application.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Address v4Address(std::uint32_t hostOrder) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(hostOrder);
  a.length = sizeof(sockaddr_in);
  return a;
}

Address v6Address(const unsigned char (&bytes)[16], std::uint32_t scope = 0) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.storage);
  in->sin6_family = AF_INET6;
  std::memcpy(&in->sin6_addr, bytes, 16);
  in->sin6_scope_id = scope;
  a.length = sizeof(sockaddr_in6);
  return a;
}

void setPort(Address& a, std::uint16_t port) {
  if (a.storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
}

bool numericAddress(const std::string& host, Address& out) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    out = v4Address(ntohl(v4.s_addr));
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    unsigned char bytes[16];
    std::memcpy(bytes, &v6, 16);
    out = v6Address(bytes);
    return true;
  }
  return false;
}

std::string lowerName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (!name.empty() && name.back() == '.') // the root label: "localhost." is "localhost"
    name.pop_back();
  return name;
}

// A name that is label or ends in ".label".
bool inDomain(const std::string& name, const std::string& label) {
  return name == label || name.ends_with("." + label);
}

bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int pendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

// Sends data from done on until the system takes no more now, advancing done.
// Returns 0, or the errno of a failed send. Never raises SIGPIPE.
int sendWhatFits(int fd, const char* data, std::size_t size, std::size_t& done) {
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || transient(errno))
      break;
    return errno;
  }
  return 0;
}

// What the component raises when an OnError handler leaves the error unhandled.
[[noreturn]] void raiseSocketError(int code) {
  throw Exception("Erreur de socket n\xB0" + std::to_string(code) + ".");
}

} // namespace

struct TClientSocket::Impl {
  explicit Impl(TClientSocket& owner) : q(owner) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  enum class State { Idle, Resolving, Connecting, Connected };

  TClientSocket& q;
  AnsiString host;
  int port = 0;

  State state = State::Idle;
  // Bumped whenever an attempt or a connection ends or a new one starts, so
  // that callbacks queued for an earlier one see that they are stale.
  std::uint64_t serial = 0;
  std::vector<Address> addresses;
  std::size_t nextAddress = 0;
  int lastError = 0;
  std::uint16_t attemptPort = 0;

  int fd = -1;
  std::unique_ptr<QSocketNotifier> readNotifier;
  std::unique_ptr<QSocketNotifier> writeNotifier;
  // False once the system reported an error on the connection: nothing more
  // is watched until the program deactivates the component.
  bool watching = false;
  // Whether ReceiveText ran during the current OnRead.
  bool receivedDuringRead = false;
  // Set while a failed send or receive is being reported.
  bool broken = false;
  // After the system reported an error on the connection, the bytes that had
  // arrived before it are still offered, until the stream ends.
  bool draining = false;
  std::string outQueue;
  std::size_t outOffset = 0;

  // Depth of notifier and timer callbacks running on this component; a
  // notifier must not be deleted while it is emitting.
  int dispatching = 0;
  // Cleared by the destructor, so that code running after a handler knows
  // whether the component still exists.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void start();
  void abandon();
  void lookedUp(const QHostInfo& info);
  void tryAddresses(bool fromLoop);
  void attemptFailed(TErrorEvent event, int code);
  void connectReady();
  void established();
  void readable();
  void writable();
  AnsiString receive();
  int send(const AnsiString& text);
  bool flush(int& error);
  void deactivate();

  void closeSocket();
  void stopWatching();
  void dropNotifier(std::unique_ptr<QSocketNotifier>& notifier);
  QSocketNotifier* makeNotifier(QSocketNotifier::Type type);
  void later(const std::function<void()>& fn);
  void dispatch(const std::function<void()>& fn);

  // Each returns false when the handler destroyed the component or ended or
  // restarted the connection, in which case the caller must stop at once.
  bool raise(const std::function<void(TObject*, TCustomWinSocket*)>& event);
  bool raiseError(TErrorEvent event, int& code);
  // The failure of a send or a receive: close, then OnError and OnDisconnect.
  void connectionFailed(TErrorEvent event, int code);
  // An error the system reports about the connection: OnError only.
  void systemError(int code);
};

TClientSocket::Impl::~Impl() {
  *alive = false;
  dropNotifier(readNotifier);
  dropNotifier(writeNotifier);
  if (fd >= 0)
    ::close(fd);
}

QSocketNotifier* TClientSocket::Impl::makeNotifier(QSocketNotifier::Type type) {
  auto notifier = std::make_unique<QSocketNotifier>(fd, type);
  QSocketNotifier* raw = notifier.get();
  const std::uint64_t s = serial;
  if (type == QSocketNotifier::Read) {
    QObject::connect(raw, &QSocketNotifier::activated, &q, [this, s] {
      if (s == serial)
        dispatch([this] { readable(); });
    });
    readNotifier = std::move(notifier);
  } else {
    QObject::connect(raw, &QSocketNotifier::activated, &q, [this, s] {
      if (s == serial)
        dispatch([this] { state == State::Connecting ? connectReady() : writable(); });
    });
    writeNotifier = std::move(notifier);
  }
  return raw;
}

void TClientSocket::Impl::dropNotifier(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier)
    return;
  notifier->setEnabled(false);
  QObject::disconnect(notifier.get(), nullptr, nullptr, nullptr);
  if (dispatching == 0) {
    notifier.reset();
    return;
  }
  // It may be the one emitting right now: let the loop delete it, and let the
  // application own it meanwhile so that it is freed even if no loop runs.
  QSocketNotifier* raw = notifier.release();
  raw->setParent(QCoreApplication::instance());
  raw->deleteLater();
}

void TClientSocket::Impl::dispatch(const std::function<void()>& fn) {
  const auto token = alive;
  ++dispatching;
  TApplication::Guard(fn);
  if (*token)
    --dispatching;
}

void TClientSocket::Impl::later(const std::function<void()>& fn) {
  const std::uint64_t s = serial;
  QTimer::singleShot(0, &q, [this, s, fn] {
    if (s == serial)
      dispatch(fn);
  });
}

// The handler runs from a copy: one that destroys the component, or assigns
// the event anew, destroys the stored one while it is still running.
bool TClientSocket::Impl::raise(const std::function<void(TObject*, TCustomWinSocket*)>& event) {
  if (!event)
    return true;
  const auto token = alive;
  const std::uint64_t s = serial;
  const auto handler = event;
  handler(&q, &q.FSocket);
  return *token && s == serial;
}

bool TClientSocket::Impl::raiseError(TErrorEvent event, int& code) {
  if (!q.OnError)
    return true;
  const auto token = alive;
  const std::uint64_t s = serial;
  const auto handler = q.OnError;
  handler(&q, &q.FSocket, event, code);
  return *token && s == serial;
}

void TClientSocket::Impl::closeSocket() {
  dropNotifier(readNotifier);
  dropNotifier(writeNotifier);
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  state = State::Idle;
  watching = false;
  broken = false;
  draining = false;
  outQueue.clear();
  outOffset = 0;
  ++serial;
}

void TClientSocket::Impl::stopWatching() {
  watching = false;
  if (readNotifier)
    readNotifier->setEnabled(false);
  if (writeNotifier)
    writeNotifier->setEnabled(false);
}

void TClientSocket::Impl::abandon() {
  closeSocket();
  addresses.clear();
  nextAddress = 0;
  lastError = 0;
}

void TClientSocket::Impl::start() {
  if (state == State::Connected)
    return;
  if (host.empty())
    throw Exception("Aucun h\xF4te indiqu\xE9.");
  abandon();
  state = State::Resolving;
  attemptPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);

  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  const std::string lower = lowerName(name);

  Address numeric;
  if (inDomain(lower, "localhost")) {
    // Both loopback addresses, whatever the hosts file says, so that it
    // reaches a server listening on either family.
    const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    addresses = {v6Address(loopback6), v4Address(INADDR_LOOPBACK)};
    tryAddresses(false);
  } else if (numericAddress(name, numeric)) {
    addresses = {numeric};
    tryAddresses(false);
  } else if (inDomain(lower, "invalid")) {
    // Such a name never resolves; no query needs to leave the machine.
    later([this] { attemptFailed(eeLookup, LookupErrorCode); });
  } else {
    // A lookup is never aborted, and it answers to an object of its own that
    // lives until the answer comes: Qt frees the callback only once it ran,
    // not when the lookup is aborted or its receiver is destroyed first. An
    // answer for an attempt that was abandoned meanwhile is dropped here.
    const std::uint64_t s = serial;
    const auto token = alive;
    auto* receiver = new QObject(QCoreApplication::instance());
    QHostInfo::lookupHost(ansi::ToQString(name), receiver,
                          [this, s, token, receiver](const QHostInfo& info) {
                            receiver->deleteLater();
                            if (!*token || s != serial)
                              return;
                            dispatch([this, &info] { lookedUp(info); });
                          });
  }
}

void TClientSocket::Impl::lookedUp(const QHostInfo& info) {
  addresses.clear();
  if (info.error() == QHostInfo::NoError) {
    for (const QHostAddress& a : info.addresses()) {
      bool isV4 = false;
      const std::uint32_t v4 = a.toIPv4Address(&isV4);
      if (isV4) {
        addresses.push_back(v4Address(v4));
      } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = a.toIPv6Address();
        unsigned char bytes[16];
        std::memcpy(bytes, v6.c, 16);
        addresses.push_back(v6Address(bytes, static_cast<std::uint32_t>(a.scopeId().toUInt())));
      }
    }
  }
  if (addresses.empty()) {
    attemptFailed(eeLookup, LookupErrorCode);
    return;
  }
  tryAddresses(true);
}

void TClientSocket::Impl::tryAddresses(bool fromLoop) {
  state = State::Connecting;
  for (; nextAddress < addresses.size(); ++nextAddress) {
    Address a = addresses[nextAddress];
    setPort(a, attemptPort);
    fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0 ||
        errno == EINPROGRESS) {
      // Connected or on its way: writability tells which, from the loop.
      makeNotifier(QSocketNotifier::Write);
      return;
    }
    lastError = errno;
    ::close(fd);
    fd = -1;
  }
  // Every address failed. The caller of SetActive hears of it from the loop,
  // like any other outcome of the attempt.
  const int code = lastError != 0 ? lastError : ECONNREFUSED;
  if (fromLoop)
    attemptFailed(eeConnect, code);
  else
    later([this, code] { attemptFailed(eeConnect, code); });
}

void TClientSocket::Impl::attemptFailed(TErrorEvent event, int code) {
  closeSocket();
  raiseError(event, code);
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::connectReady() {
  const int error = pendingError(fd);
  if (error == 0) {
    established();
    return;
  }
  lastError = error;
  dropNotifier(writeNotifier);
  ::close(fd);
  fd = -1;
  ++nextAddress;
  tryAddresses(true);
}

void TClientSocket::Impl::established() {
  state = State::Connected;
  watching = true;
  writeNotifier->setEnabled(false);
  makeNotifier(QSocketNotifier::Read);
  raise(q.OnConnect);
}

void TClientSocket::Impl::systemError(int code) {
  stopWatching();
  raiseError(eeGeneral, code);
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::connectionFailed(TErrorEvent event, int code) {
  const auto token = alive;
  const std::uint64_t s = serial;
  // The connection is still the one the error is about while OnError runs;
  // nothing more goes through it meanwhile, so a handler that sends or reads
  // cannot start the failure over again.
  stopWatching();
  broken = true;
  try {
    raiseError(event, code);
  } catch (...) {
    if (*token && s == serial)
      closeSocket();
    throw;
  }
  // A handler that deactivated or restarted the component has already dealt
  // with the connection.
  if (*token && s == serial) {
    closeSocket();
    raise(q.OnDisconnect);
  }
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::readable() {
  // A pending error is the system's report on the connection, answered
  // before any data is offered. What the server sent before it (its last
  // words before a reset, say) is still readable: it is offered afterwards,
  // so that no byte that arrived is lost, and then nothing more.
  if (!draining) {
    if (const int error = pendingError(fd); error != 0) {
      int available = 0;
      const bool dataLeft = ::ioctl(fd, FIONREAD, &available) == 0 && available > 0;
      const auto token = alive;
      const std::uint64_t s = serial;
      systemError(error);
      if (dataLeft && *token && s == serial && state == State::Connected && readNotifier) {
        draining = true;
        readNotifier->setEnabled(true);
      }
      return;
    }
  }
  char probe;
  const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK);
  if (n <= 0 && draining) {
    if (n == 0 || !transient(errno)) {
      // The stream the error ended is over; the error has been reported.
      draining = false;
      stopWatching();
    }
    return;
  }
  if (n == 0) {
    closeSocket();
    raise(q.OnDisconnect);
    return;
  }
  if (n < 0) {
    if (!transient(errno))
      systemError(errno);
    return;
  }
  receivedDuringRead = false;
  // A program that does not read leaves the data in the system; the
  // component listens again once it reads, instead of spinning on data that
  // nobody takes. A handler that fails before reading is no different.
  const auto token = alive;
  const std::uint64_t s = serial;
  const auto stopIfUnread = [this, &token, s] {
    if (*token && s == serial && !receivedDuringRead && readNotifier)
      readNotifier->setEnabled(false);
  };
  try {
    raise(q.OnRead);
  } catch (...) {
    stopIfUnread();
    throw;
  }
  stopIfUnread();
}

AnsiString TClientSocket::Impl::receive() {
  AnsiString text;
  if (state != State::Connected || broken)
    return text;
  receivedDuringRead = true;
  if ((watching || draining) && readNotifier)
    readNotifier->setEnabled(true);
  // What is readable now, not what keeps arriving while we read: a fast
  // sender must not keep this call from returning.
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0)
    available = 0;
  const std::size_t wanted = static_cast<std::size_t>(std::max(available, 1));
  text.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::recv(fd, text.data() + got, wanted - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && !transient(errno)) {
      const int error = errno;
      text.resize(got);
      connectionFailed(eeReceive, error);
      return text;
    }
    break; // nothing more now, or the end of the stream, which the notifier reports
  }
  text.resize(got);
  return text;
}

int TClientSocket::Impl::send(const AnsiString& text) {
  if (state != State::Connected || broken || text.empty())
    return 0;
  if (outOffset < outQueue.size()) {
    // Behind bytes still queued: order comes first.
    outQueue.append(text);
    return 0;
  }
  std::size_t done = 0;
  if (const int error = sendWhatFits(fd, text.data(), text.size(), done); error != 0) {
    connectionFailed(eeSend, error);
    return static_cast<int>(std::min<std::size_t>(done, INT_MAX));
  }
  if (done < text.size()) {
    outQueue.assign(text, done);
    outOffset = 0;
    if (watching && writeNotifier)
      writeNotifier->setEnabled(true);
  }
  return static_cast<int>(std::min<std::size_t>(done, INT_MAX));
}

bool TClientSocket::Impl::flush(int& error) {
  error = sendWhatFits(fd, outQueue.data(), outQueue.size(), outOffset);
  if (error != 0)
    return false;
  if (outOffset >= outQueue.size()) {
    outQueue.clear();
    outOffset = 0;
    writeNotifier->setEnabled(false);
  } else if (outOffset > outQueue.size() / 2) {
    // Keep the queue from holding on to what was sent long ago.
    outQueue.erase(0, outOffset);
    outOffset = 0;
  }
  return true;
}

void TClientSocket::Impl::writable() {
  if (state != State::Connected || broken)
    return;
  int error = 0;
  if (!flush(error))
    connectionFailed(eeSend, error);
}

void TClientSocket::Impl::deactivate() {
  if (state != State::Connected)
    return; // a pending attempt goes on
  closeSocket();
  raise(q.OnDisconnect);
}

// TCustomWinSocket

int TCustomWinSocket::SendText(const AnsiString& text) {
  return FOwner.d->send(text);
}
AnsiString TCustomWinSocket::ReceiveText() {
  return FOwner.d->receive();
}
bool TCustomWinSocket::Connected() const {
  return FOwner.Active();
}

// TClientSocket

TClientSocket::TClientSocket(QObject* owner) : QObject(owner), d(std::make_unique<Impl>(*this)) {}

TClientSocket::~TClientSocket() = default;

bool TClientSocket::Active() const {
  return d->state == Impl::State::Connected;
}

void TClientSocket::SetActive(bool active) {
  if (active)
    d->start();
  else
    d->deactivate();
}

AnsiString TClientSocket::Host() const {
  return d->host;
}
void TClientSocket::SetHost(const AnsiString& host) {
  d->host = host;
}
int TClientSocket::Port() const {
  return d->port;
}
void TClientSocket::SetPort(int port) {
  d->port = port;
}

std::size_t TClientSocket::PendingSendBytes() const {
  return d->outQueue.size() - d->outOffset;
}
