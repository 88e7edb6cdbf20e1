#include "ClientSocket.h"

#include "Ansi.h"
#include "Application.h"
#include "PosixStream.h"
#include "TlsStream.h"
#include "TlsTexts.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using stream::Address;
using stream::Result;
using stream::Status;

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

// The readiness of the descriptor that a step of the connection waits for.
enum class Wait : std::uint8_t { None, Read, Write };

Wait waitOf(const Result& r) {
  switch (r.status) {
  case Status::WantRead:
    return Wait::Read;
  case Status::WantWrite:
    return Wait::Write;
  default:
    return Wait::None;
  }
}

// Writes data from done on until the stream takes no more now, advancing
// done. Done once everything went, otherwise the wait or the failure that
// stopped it.
Result writeWhatFits(stream::Stream& link, const char* data, std::size_t size, std::size_t& done) {
  while (done < size) {
    const Result r = link.Write(data + done, size - done);
    if (!r.IsDone())
      return r;
    done += r.count;
  }
  return Result::Done();
}

int clampToInt(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

// What a host names: "tls://" and "tls-insecure://" before it ask for TLS.
struct Target {
  std::string name;
  bool tls = false;
  bool verify = true;
};

Target targetOf(const std::string& host) {
  const auto schemeIs = [&host](const std::string& scheme) {
    if (host.size() < scheme.size())
      return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = host[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i])
        return false;
    }
    return true;
  };
  if (schemeIs("tls://"))
    return {host.substr(6), true, true};
  if (schemeIs("tls-insecure://"))
    return {host.substr(15), true, false};
  return {host, false, true};
}

const AnsiString TruncatedNotice =
    "Le serveur a ferm\xE9 la session TLS sans l'annoncer : la fin a pu \xEAtre coup\xE9"
    "e.";

// What the component raises when an OnError handler leaves the error unhandled.
[[noreturn]] void raiseSocketError(int code) {
  throw Exception("Erreur de socket n\xB0" + std::to_string(code) + ".");
}

// Shared by the component and everything that may run after one of its
// handlers: the epoch moves on whenever a connection or an attempt ends or a
// new one starts, and when the component is destroyed.
struct Life {
  std::uint64_t epoch = 0;
  bool alive = true;
};

// A connection as it was when taken: Current() tells whether it is still the
// component's connection, and the component still exists.
class Epoch final {
public:
  explicit Epoch(const std::shared_ptr<Life>& shared) : life(shared), at(shared->epoch) {}
  bool Current() const { return life->epoch == at; }
  bool Alive() const { return life->alive; }

private:
  std::shared_ptr<const Life> life;
  std::uint64_t at;
};

} // namespace

struct TClientSocket::Impl {
  explicit Impl(TClientSocket& owner);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Where the connection stands: the one place that says what is watched,
  // what may be sent and read, and whether the component counts as active.
  enum class State {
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

  TClientSocket& q;
  AnsiString host;
  int port = 0;

  State state = State::Idle;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  std::vector<Address> addresses;
  std::size_t nextAddress = 0;
  int lastError = 0;
  std::uint16_t attemptPort = 0;
  // The host as the attempt reads it: the name or address, and whether TLS.
  Target target;
  // The component's words for the error OnError is reporting, if any.
  AnsiString errorText;

  // Each attempt runs on a stream of its own, made here. The connection's
  // stream may later be replaced by one that wraps it (same descriptor, so
  // the notifiers stay), its handshake run before bytes flow again.
  static std::unique_ptr<stream::Stream> plainStream() {
    return std::make_unique<stream::PosixStream>();
  }
  std::function<std::unique_ptr<stream::Stream>()> makeStream = plainStream;
  // The attempt's stream, with TLS over it when the host asks for it.
  std::unique_ptr<stream::Stream> newStream() {
    std::unique_ptr<stream::Stream> made = makeStream();
    if (!target.tls)
      return made;
    return std::make_unique<stream::TlsStream>(std::move(made),
                                               stream::TlsSettings{target.name, target.verify});
  }
  std::unique_ptr<stream::Stream> link;
  std::unique_ptr<QSocketNotifier> readNotifier;
  std::unique_ptr<QSocketNotifier> writeNotifier;
  // What the connection's own step waits for: the attempt, the handshake,
  // or offering incoming data (None while the program leaves it unread).
  Wait stepWait = Wait::None;
  // What the queued bytes wait for, while there are any.
  Wait sendWait = Wait::None;
  std::string outQueue;
  std::size_t outOffset = 0;
  // Offers what the stream holds itself, which no readiness will announce.
  std::unique_ptr<QTimer> offerTimer = std::make_unique<QTimer>();
  // Counts ReceiveText calls, so that an offer knows whether its handler read.
  std::uint64_t receives = 0;

  // Depth of notifier and timer callbacks running on this component; a
  // notifier must not be deleted while it is emitting.
  int dispatching = 0;

  Epoch epoch() const { return Epoch(life); }
  bool active() const {
    return state == State::Open || state == State::Upgrading || state == State::Halted ||
           state == State::Draining || state == State::Failing;
  }
  bool tls() const { return link && link->Secured() != nullptr; }
  bool usable() const {
    return state == State::Open || state == State::Halted || state == State::Draining;
  }
  bool offering() const { return state == State::Open || state == State::Draining; }
  bool queued() const { return outOffset < outQueue.size(); }

  void start();
  void abandon();
  void lookedUp(const QHostInfo& info);
  void tryAddresses(bool fromLoop);
  void attemptFailed(TErrorEvent event, int code, const AnsiString& reason = {});
  void finishConnect();
  void handshake();
  void handshakeFailed(const Result& r);
  void established();
  void upgraded();
  void startTls();
  void sessionNotice();
  void ready(Wait readiness);
  void readable();
  void watchIncoming();
  AnsiString receive();
  int send(const AnsiString& text);
  void writable();
  void deactivate();

  void watch();
  void arm();
  void closeConnection(bool orderly);
  void dropNotifier(std::unique_ptr<QSocketNotifier>& notifier);
  template <typename T> void dispose(std::unique_ptr<T>& object);
  void later(const std::function<void()>& fn);
  void dispatch(const std::function<void()>& fn);

  void raise(const std::function<void(TObject*, TCustomWinSocket*)>& event);
  // reason: the component's words for the error, offered to the handler.
  void raiseError(TErrorEvent event, int& code, const AnsiString& reason = {});
  void raiseNotice(const AnsiString& text);
  // The failure of a send or a receive: close, then OnError and OnDisconnect.
  void connectionFailed(TErrorEvent event, int code, const AnsiString& reason = {});
  // An error the system reports about the connection: OnError only.
  void systemError(int code, const AnsiString& reason = {});
};

TClientSocket::Impl::Impl(TClientSocket& owner) : q(owner) {
  offerTimer->setSingleShot(true);
  offerTimer->setInterval(0);
  QObject::connect(offerTimer.get(), &QTimer::timeout, &q, [this] {
    dispatch([this] {
      if (offering() && stepWait == Wait::Read)
        readable();
    });
  });
}

TClientSocket::Impl::~Impl() {
  life->alive = false;
  ++life->epoch;
  offerTimer->stop();
  dispose(offerTimer);
  dropNotifier(readNotifier);
  dropNotifier(writeNotifier);
  if (link && state == State::Open)
    link->Shutdown();
  if (link)
    link->Close();
}

void TClientSocket::Impl::watch() {
  const int fd = link->Descriptor();
  const Epoch e = epoch();
  readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  readNotifier->setEnabled(false);
  QObject::connect(readNotifier.get(), &QSocketNotifier::activated, &q, [this, e] {
    if (e.Current())
      dispatch([this] { ready(Wait::Read); });
  });
  writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  writeNotifier->setEnabled(false);
  QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, &q, [this, e] {
    if (e.Current())
      dispatch([this] { ready(Wait::Write); });
  });
}

// The notifiers follow what the connection waits for; queued bytes go out
// only while it is open.
void TClientSocket::Impl::arm() {
  if (!readNotifier || !writeNotifier)
    return;
  const bool stepping = state == State::Connecting || state == State::Handshaking ||
                        state == State::Upgrading || offering();
  const Wait step = stepping ? stepWait : Wait::None;
  const Wait out = state == State::Open && queued() ? sendWait : Wait::None;
  readNotifier->setEnabled(step == Wait::Read || out == Wait::Read);
  writeNotifier->setEnabled(step == Wait::Write || out == Wait::Write);
}

void TClientSocket::Impl::dropNotifier(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier)
    return;
  notifier->setEnabled(false);
  dispose(notifier);
}

template <typename T> void TClientSocket::Impl::dispose(std::unique_ptr<T>& object) {
  if (!object)
    return;
  QObject::disconnect(object.get(), nullptr, nullptr, nullptr);
  if (dispatching == 0) {
    object.reset();
    return;
  }
  // It may be the one emitting right now: let the loop delete it, and let the
  // application own it meanwhile so that it is freed even if no loop runs.
  T* raw = object.release();
  raw->setParent(QCoreApplication::instance());
  raw->deleteLater();
}

void TClientSocket::Impl::dispatch(const std::function<void()>& fn) {
  const Epoch e = epoch();
  ++dispatching;
  TApplication::Guard(fn);
  if (e.Alive())
    --dispatching;
}

void TClientSocket::Impl::later(const std::function<void()>& fn) {
  QTimer::singleShot(0, &q, [this, e = epoch(), fn] {
    if (e.Current())
      dispatch(fn);
  });
}

// The handler runs from a copy: one that destroys the component, or assigns
// the event anew, destroys the stored one while it is still running.
void TClientSocket::Impl::raise(const std::function<void(TObject*, TCustomWinSocket*)>& event) {
  if (!event)
    return;
  const auto handler = event;
  handler(&q, &q.FSocket);
}

void TClientSocket::Impl::raiseError(TErrorEvent event, int& code, const AnsiString& reason) {
  if (!q.OnError)
    return;
  const auto handler = q.OnError;
  // The words are there while the handler runs, and for nothing after it.
  const Epoch e = epoch();
  errorText = reason;
  try {
    handler(&q, &q.FSocket, event, code);
  } catch (...) {
    if (e.Alive())
      errorText.clear();
    throw;
  }
  if (e.Alive())
    errorText.clear();
}

void TClientSocket::Impl::raiseNotice(const AnsiString& text) {
  if (!q.OnNotice)
    return;
  const auto handler = q.OnNotice;
  handler(&q, &q.FSocket, text);
}

void TClientSocket::Impl::closeConnection(bool orderly) {
  offerTimer->stop();
  dropNotifier(readNotifier);
  dropNotifier(writeNotifier);
  if (link) {
    if (orderly)
      link->Shutdown();
    link->Close();
    link.reset();
  }
  state = State::Idle;
  outQueue.clear();
  outOffset = 0;
  ++life->epoch;
}

void TClientSocket::Impl::abandon() {
  closeConnection(false);
  addresses.clear();
  nextAddress = 0;
  lastError = 0;
}

void TClientSocket::Impl::start() {
  if (active())
    return;
  if (targetOf(host).name.empty()) // "tls://" names no host either
    throw Exception("Aucun h\xF4te indiqu\xE9.");
  abandon();
  state = State::Resolving;
  // A port that TCP cannot carry fails the attempt: cut to its low 16 bits it
  // would reach a service nobody named.
  if (port < 0 || port > 65535) {
    later([this] { attemptFailed(eeConnect, EINVAL); });
    return;
  }
  attemptPort = static_cast<std::uint16_t>(port);

  target = targetOf(host);
  std::string name = target.name;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  const std::string lower = lowerName(name);

  if (inDomain(lower, "localhost")) {
    // Both loopback addresses, whatever the hosts file says, so that it
    // reaches a server listening on either family.
    addresses = {Address::LoopbackV6(), Address::LoopbackV4()};
    tryAddresses(false);
  } else if (const auto numeric = Address::Parse(name)) {
    addresses = {*numeric};
    tryAddresses(false);
  } else if (const std::size_t percent = name.find('%'); percent != std::string::npos) {
    // A scope on an address: the interface is one the system does not know
    // (ENODEV), or what comes before it is no IPv6 address. No resolver could
    // make more of it.
    const auto address = Address::Parse(name.substr(0, percent));
    const int code = address && address->family == Address::Family::V6 ? ENODEV : EINVAL;
    later([this, code] { attemptFailed(eeConnect, code); });
  } else if (inDomain(lower, "invalid")) {
    // Such a name never resolves; no query needs to leave the machine.
    later([this] { attemptFailed(eeLookup, LookupErrorCode); });
  } else {
    // A lookup is never aborted, and it answers to an object of its own that
    // lives until the answer comes: Qt frees the callback only once it ran,
    // not when the lookup is aborted or its receiver is destroyed first. An
    // answer for an attempt that was abandoned meanwhile is dropped here.
    auto* receiver = new QObject(QCoreApplication::instance());
    QHostInfo::lookupHost(ansi::ToQString(name), receiver,
                          [this, e = epoch(), receiver](const QHostInfo& info) {
                            receiver->deleteLater();
                            if (!e.Current())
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
        addresses.push_back(Address::V4(v4));
      } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = a.toIPv6Address();
        std::array<unsigned char, 16> bytes{};
        std::memcpy(bytes.data(), v6.c, 16);
        // The resolver may name the interface of a scoped address by name.
        const auto scope = Address::ScopeIndex(ansi::FromQString(a.scopeId()));
        addresses.push_back(Address::V6(bytes, scope.value_or(0)));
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
    a.port = attemptPort;
    std::unique_ptr<stream::Stream> attempt = newStream();
    const Result r = attempt->Connect(a);
    if (r.status == Status::Failed) {
      lastError = r.code;
      continue;
    }
    // Connected or on its way: writability tells which, from the loop, so
    // that the outcome always reaches the program the same way.
    link = std::move(attempt);
    watch();
    stepWait = Wait::Write;
    arm();
    return;
  }
  // Every address failed. The caller of SetActive hears of it from the loop,
  // like any other outcome of the attempt.
  const int code = lastError != 0 ? lastError : ECONNREFUSED;
  if (fromLoop)
    attemptFailed(eeConnect, code);
  else
    later([this, code] { attemptFailed(eeConnect, code); });
}

void TClientSocket::Impl::attemptFailed(TErrorEvent event, int code, const AnsiString& reason) {
  closeConnection(false);
  raiseError(event, code, reason);
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::finishConnect() {
  const Result r = link->FinishConnect();
  if (r.Waits()) {
    stepWait = waitOf(r);
    arm();
    return;
  }
  if (r.status == Status::Failed) {
    lastError = r.code;
    dropNotifier(readNotifier);
    dropNotifier(writeNotifier);
    link->Close();
    link.reset();
    ++nextAddress;
    tryAddresses(true);
    return;
  }
  state = State::Handshaking;
  handshake();
}

void TClientSocket::Impl::handshake() {
  const Result r = link->Handshake();
  if (r.IsDone()) {
    if (state == State::Upgrading)
      upgraded();
    else
      established();
  } else if (r.status == Status::Failed) {
    handshakeFailed(r);
  } else {
    stepWait = waitOf(r);
    arm();
  }
}

// No byte of the program's goes out after a failed handshake: the
// connection is closed with whatever was waiting to be sent.
void TClientSocket::Impl::handshakeFailed(const Result& r) {
  if (state == State::Upgrading)
    connectionFailed(eeConnect, r.code, r.reason);
  else
    attemptFailed(eeConnect, r.code, r.reason);
}

void TClientSocket::Impl::established() {
  state = State::Open;
  stepWait = Wait::Read;
  arm();
  const Epoch e = epoch();
  raise(q.OnConnect);
  if (e.Current())
    sessionNotice();
}

void TClientSocket::Impl::upgraded() {
  state = State::Open;
  stepWait = Wait::Read;
  arm();
  const Epoch e = epoch();
  sessionNotice();
  // What was sent during the handshake goes out now, encrypted; what the
  // server sent right after it may already be held by the stream.
  if (e.Current() && queued())
    writable();
  if (e.Current() && offering())
    watchIncoming();
}

void TClientSocket::Impl::sessionNotice() {
  if (const stream::TlsSession* secure = link->Secured())
    raiseNotice(stream::tls::SessionNotice(*secure));
}

void TClientSocket::Impl::startTls() {
  if (state == State::Upgrading)
    throw Exception("La connexion est d\xE9j\xE0 en cours de s\xE9"
                    "curisation.");
  if (state != State::Open)
    throw Exception("Aucune connexion ouverte \xE0 s\xE9"
                    "curiser.");
  if (tls())
    throw Exception("La connexion est d\xE9j\xE0 s\xE9"
                    "curis\xE9"
                    "e.");
  if (queued())
    throw Exception("Des octets attendent encore d'\xEAtre envoy\xE9s en clair : "
                    "r\xE9"
                    "essayez quand ils seront partis.");
  // The new stream takes the connected one over: same descriptor, so the
  // notifiers stay; nothing is offered or written until the handshake is done.
  std::string name = target.name;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  offerTimer->stop();
  link = std::make_unique<stream::TlsStream>(std::move(link), stream::TlsSettings{name, true});
  state = State::Upgrading;
  handshake();
}

void TClientSocket::Impl::ready(Wait readiness) {
  switch (state) {
  case State::Connecting:
    if (stepWait == readiness)
      finishConnect();
    break;
  case State::Handshaking:
  case State::Upgrading:
    if (stepWait == readiness)
      handshake();
    break;
  case State::Open:
  case State::Draining: {
    const Epoch e = epoch();
    if (state == State::Open && queued() && sendWait == readiness) {
      writable();
      if (!e.Current())
        return;
    }
    if (offering() && stepWait == readiness)
      readable();
    break;
  }
  default:
    break;
  }
}

void TClientSocket::Impl::systemError(int code, const AnsiString& reason) {
  state = State::Halted;
  arm();
  raiseError(eeGeneral, code, reason);
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::connectionFailed(TErrorEvent event, int code, const AnsiString& reason) {
  const Epoch e = epoch();
  // The connection is still the one the error is about while OnError runs;
  // nothing more goes through it meanwhile, so a handler that sends or reads
  // cannot start the failure over again.
  state = State::Failing;
  arm();
  try {
    raiseError(event, code, reason);
  } catch (...) {
    if (e.Current())
      closeConnection(false);
    throw;
  }
  // A handler that deactivated or restarted the component has already dealt
  // with the connection.
  if (e.Current()) {
    closeConnection(false);
    if (code == 0) {
      raise(q.OnDisconnect);
      return;
    }
    // The error left unhandled is still owed once OnDisconnect is over, and
    // only one exception can leave this call: an OnDisconnect that fails goes
    // to the error report here, and the error then leaves as it would have.
    TApplication::Guard([this] { raise(q.OnDisconnect); });
  }
  if (code != 0)
    raiseSocketError(code);
}

void TClientSocket::Impl::readable() {
  // A pending error is the system's report on the connection, answered
  // before any data is offered. What the server sent before it (its last
  // words before a reset, say) is still readable: it is offered afterwards,
  // so that no byte that arrived is lost, and then nothing more.
  if (state == State::Open) {
    if (const int error = link->PendingError(); error != 0) {
      const bool dataLeft = link->Available() > 0;
      const Epoch e = epoch();
      systemError(error);
      if (dataLeft && e.Current() && state == State::Halted) {
        state = State::Draining;
        watchIncoming();
      }
      return;
    }
  }
  const Result peeked = link->Peek();
  if (state == State::Draining && !peeked.IsDone()) {
    if (peeked.Waits()) {
      stepWait = waitOf(peeked);
      arm();
    } else {
      // The stream the error ended is over; the error has been reported.
      state = State::Halted;
      arm();
    }
    return;
  }
  switch (peeked.status) {
  case Status::Done:
    break;
  case Status::WantRead:
  case Status::WantWrite:
    stepWait = waitOf(peeked);
    arm();
    return;
  case Status::Ended:
    if (peeked.end == stream::End::Truncated) {
      // Said while the connection still stands, just before its end.
      const Epoch e = epoch();
      raiseNotice(TruncatedNotice);
      if (!e.Current())
        return;
    }
    closeConnection(peeked.end == stream::End::Orderly);
    raise(q.OnDisconnect);
    return;
  case Status::Failed:
    systemError(peeked.code, peeked.reason);
    return;
  }
  // A program that does not read leaves the data in the system; the
  // component listens again once it reads, instead of spinning on data that
  // nobody takes. A handler that fails before reading is no different.
  const std::uint64_t receivesBefore = receives;
  const Epoch e = epoch();
  const auto stopIfUnread = [this, &e, receivesBefore] {
    // A handler that started an upgrade left offering behind: the
    // handshake's own wait stands.
    if (e.Current() && receives == receivesBefore && offering()) {
      stepWait = Wait::None;
      arm();
    }
  };
  try {
    raise(q.OnRead);
  } catch (...) {
    stopIfUnread();
    throw;
  }
  stopIfUnread();
}

// Incoming data is offered again: on readiness, and at once for what the
// stream holds itself.
void TClientSocket::Impl::watchIncoming() {
  stepWait = Wait::Read;
  arm();
  if (link->HasPending() && !offerTimer->isActive())
    offerTimer->start();
}

AnsiString TClientSocket::Impl::receive() {
  AnsiString text;
  if (!usable())
    return text;
  ++receives;
  // What is readable now, not what keeps arriving while we read: a fast
  // sender must not keep this call from returning.
  const std::size_t wanted = std::max<std::size_t>(link->Available(), 1);
  text.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const Result r = link->Read(text.data() + got, wanted - got);
    if (r.IsDone()) {
      got += r.count;
      continue;
    }
    if (r.status == Status::Failed) {
      text.resize(got);
      connectionFailed(eeReceive, r.code, r.reason);
      return text;
    }
    break; // nothing more now, or the end of the stream, which the next offer reports
  }
  text.resize(got);
  if (offering())
    watchIncoming();
  return text;
}

int TClientSocket::Impl::send(const AnsiString& text) {
  if (state == State::Upgrading && !text.empty()) {
    // Waits for the secure session; it must not go out in the clear.
    outQueue.append(text);
    return 0;
  }
  if (!usable() || text.empty())
    return 0;
  if (queued()) {
    // Behind bytes still queued: order comes first.
    outQueue.append(text);
    return 0;
  }
  std::size_t done = 0;
  const Result r = writeWhatFits(*link, text.data(), text.size(), done);
  if (r.status == Status::Failed) {
    connectionFailed(eeSend, r.code, r.reason);
    return clampToInt(done);
  }
  if (done < text.size()) {
    outQueue.assign(text, done);
    outOffset = 0;
    sendWait = waitOf(r);
    arm();
  }
  return clampToInt(done);
}

void TClientSocket::Impl::writable() {
  const Result r = writeWhatFits(*link, outQueue.data(), outQueue.size(), outOffset);
  if (r.status == Status::Failed) {
    connectionFailed(eeSend, r.code, r.reason);
    return;
  }
  if (!queued()) {
    outQueue.clear();
    outOffset = 0;
  } else {
    sendWait = waitOf(r);
    if (outOffset > outQueue.size() / 2) {
      // Keep the queue from holding on to what was sent long ago.
      outQueue.erase(0, outOffset);
      outOffset = 0;
    }
  }
  arm();
}

void TClientSocket::Impl::deactivate() {
  if (!active())
    return; // a pending attempt goes on
  closeConnection(state == State::Open);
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
AnsiString TCustomWinSocket::ErrorText() const {
  return FOwner.d->errorText;
}

// TClientSocket

TClientSocket::TClientSocket(QObject* owner) : QObject(owner), d(std::make_unique<Impl>(*this)) {}

TClientSocket::~TClientSocket() = default;

bool TClientSocket::Active() const {
  return d->active();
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

void TClientSocket::StartTLS() {
  d->startTls();
}

bool TClientSocket::Secure() const {
  return d->state == Impl::State::Open && d->tls();
}

std::size_t TClientSocket::PendingSendBytes() const {
  return d->outQueue.size() - d->outOffset;
}

void TClientSocket::SetStreamMaker(std::function<std::unique_ptr<stream::Stream>()> maker) {
  if (maker)
    d->makeStream = std::move(maker);
  else
    d->makeStream = Impl::plainStream;
}
