#include "Connection.h"

#include "HostName.h"
#include "TextTypes.h"
#include "TlsStream.h"
#include "TlsTexts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace client {

using stream::Address;
using stream::Result;
using stream::Status;

namespace {

// What the connection's own step is in a state: the one the readiness it
// waits for goes to.
enum class Step : std::uint8_t {
  None,      // nothing of the connection's is watched
  Connect,   // the attempt: FinishConnect
  Handshake, // the stream's handshake
  Offer,     // incoming data and the end, offered to the owner
};

// What a send does in a state.
enum class Sending : std::uint8_t {
  Nothing, // not connected: nothing is sent
  Queue,   // waits behind the handshake that secures the connection
  Write,   // goes out now, or behind the bytes already queued
};

struct Allowed {
  bool active;   // counts as active: Active(), and Deactivate closes and reports
  bool ends;     // Deactivate closes the connection and reports its end
  Step step;     // what readiness of the connection's own goes to
  bool receives; // Receive reads
  Sending sends; // what Send does
  bool flushes;  // queued bytes go out as the handle becomes writable
  bool orderly;  // a close the program asks for ends the stream in order
};

using State = Connection::State;

// What each state allows; the one place that says so.
// clang-format off
constexpr std::array<Allowed, 8> Rules{{
    // A handshake runs on an established connection: closing it during the
    // handshake is the close of a connection, told like any other, although
    // the component never counted as active.
    //                 active ends   step             receives sends             flushes orderly
    /* Idle        */ {false,  false, Step::None,      false,   Sending::Nothing, false,  false},
    /* Resolving   */ {false,  false, Step::None,      false,   Sending::Nothing, false,  false},
    /* Connecting  */ {false,  false, Step::Connect,   false,   Sending::Nothing, false,  false},
    /* Handshaking */ {false,  true,  Step::Handshake, false,   Sending::Nothing, false,  false},
    /* Upgrading   */ {true,   true,  Step::Handshake, false,   Sending::Queue,   false,  false},
    /* Open        */ {true,   true,  Step::Offer,     true,    Sending::Write,   true,   true },
    /* Halted      */ {true,   true,  Step::None,      false,   Sending::Write,   false,  false},
    /* Failing     */ {true,   true,  Step::None,      false,   Sending::Nothing, false,  false},
}};
// clang-format on
static_assert(Rules.size() == static_cast<std::size_t>(State::Failing) + 1);

const Allowed& rules(State state) {
  return Rules[static_cast<std::size_t>(state)];
}

// A host name in the form it is compared in: lower case, without the root
// label's dot ("LocalHost." is "localhost").
std::string comparable(const std::string& name) {
  std::string lower = stream::LowerAscii(name);
  if (!lower.empty() && lower.back() == '.')
    lower.pop_back();
  return lower;
}

// A name that is label or ends in ".label".
bool inDomain(const std::string& name, const std::string& label) {
  return name == label || name.ends_with("." + label);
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

// What the connection raises when a Failed handler leaves the error unhandled.
[[noreturn]] void raiseSocketError(int code) {
  throw Exception("Erreur de socket n\xB0" + std::to_string(code) + ".");
}

} // namespace

Route RouteOf(const std::string& host) {
  Route route;
  route.name = host;
  const auto scheme = [&host](const std::string& name) {
    return stream::LowerAscii(host.substr(0, name.size())) == name;
  };
  if (scheme("tls://")) {
    route.name = host.substr(6);
    route.tls = true;
  } else if (scheme("tls-insecure://")) {
    route.name = host.substr(15);
    route.tls = true;
    route.verify = false;
  }
  const std::string name = stream::WithoutBrackets(route.name);
  const std::string lower = comparable(name);
  if (inDomain(lower, "localhost")) {
    // Both loopback addresses, whatever the hosts file says, so that it
    // reaches a server listening on either family.
    route.way = Route::Way::Try;
    route.addresses = {Address::LoopbackV6(), Address::LoopbackV4()};
  } else if (const auto numeric = Address::Parse(name)) {
    route.way = Route::Way::Try;
    route.addresses = {*numeric};
  } else if (const std::size_t percent = name.find('%'); percent != std::string::npos) {
    // A scope on an address: the interface is one the system does not know,
    // or what comes before it is no IPv6 address. No resolver could make
    // more of it.
    const auto address = Address::Parse(name.substr(0, percent));
    route.failure = eeConnect;
    route.code = address && address->family == Address::Family::V6 ? stream::error::NoInterface
                                                                   : stream::error::Invalid;
  } else if (inDomain(lower, "invalid")) {
    // Such a name never resolves; no query needs to leave the machine.
    route.failure = eeLookup;
    route.code = LookupErrorCode;
  } else {
    route.way = Route::Way::LookUp;
    route.lookup = name;
  }
  return route;
}

// Shared by the connection and everything that may run after one of its
// events: the epoch moves on whenever a connection or an attempt ends or a
// new one starts, and when the connection is destroyed.
struct Connection::Life {
  std::uint64_t epoch = 0;
  bool alive = true;
};

// A connection as it was when taken: Current() tells whether it is still the
// connection's, and the connection still exists.
class Connection::Epoch final {
public:
  explicit Epoch(const std::shared_ptr<Life>& shared) : life(shared), at(shared->epoch) {}
  bool Current() const { return life->alive && life->epoch == at; }
  bool Alive() const { return life->alive; }

private:
  std::shared_ptr<const Life> life;
  std::uint64_t at;
};

Connection::Epoch Connection::epoch() const {
  return Epoch(life);
}

Connection::Wait Connection::WaitOf(const Result& r) {
  switch (r.status) {
  case Status::WantRead:
    return Wait::Read;
  case Status::WantWrite:
    return Wait::Write;
  default:
    return Wait::None;
  }
}

Connection::Connection(EventLoop& eventLoop, Events& owner, StreamMaker plain)
    : loop(eventLoop), events(owner), plainStream(std::move(plain)), makeStream(plainStream),
      life(std::make_shared<Life>()) {
  offerTimer = loop.NewTimer([this] {
    if (rules(state).step == Step::Offer && stepWait == Wait::Read)
      readable();
  });
  handshakeTimer = loop.NewTimer([this] {
    if (rules(state).step == Step::Handshake)
      handshakeTimedOut();
  });
}

Connection::~Connection() {
  life->alive = false;
  ++life->epoch;
  offerTimer->Stop();
  offerTimer.reset();
  handshakeTimer->Stop();
  handshakeTimer.reset();
  watcher.reset();
  if (link && rules(state).orderly)
    link->Shutdown();
  if (link)
    link->Close();
}

bool Connection::Active() const {
  return rules(state).active;
}

void Connection::SetStreamMaker(StreamMaker maker) {
  makeStream = maker ? std::move(maker) : plainStream;
}

std::size_t Connection::PendingSendBytes() const {
  return outQueue.size() - outOffset;
}

bool Connection::Secure() const {
  return state == State::Open && link->Secured() != nullptr;
}

void Connection::later(std::function<void()> fn) {
  loop.Post([e = epoch(), fn = std::move(fn)] {
    if (e.Current())
      fn();
  });
}

// One watch for the connection's handle, made once it has one. The handle
// stays the same when a stream is wrapped, so the watch does too.
void Connection::watch() {
  watcher = loop.WatchHandle(link->Descriptor(), [this, e = epoch()](Readiness readiness) {
    if (e.Current())
      ready(readiness);
  });
}

// The watch follows what the connection waits for; queued bytes go out
// only where the state lets them.
void Connection::arm() {
  if (!watcher)
    return;
  const Allowed& allowed = rules(state);
  const Wait step = allowed.step != Step::None ? stepWait : Wait::None;
  const Wait out = allowed.flushes && queued() ? sendWait : Wait::None;
  watcher->Enable(step == Wait::Read || out == Wait::Read,
                  step == Wait::Write || out == Wait::Write);
}

void Connection::dropLink() {
  watcher.reset();
  if (link) {
    link->Close();
    link.reset();
  }
}

void Connection::closeConnection(bool orderly) {
  offerTimer->Stop();
  handshakeTimer->Stop();
  unsent = PendingSendBytes();
  watcher.reset();
  if (link && orderly)
    link->Shutdown();
  dropLink();
  state = State::Idle;
  held = Result::Done();
  outQueue.clear();
  outOffset = 0;
  ++life->epoch;
}

void Connection::raiseError(TErrorEvent event, int& code, const std::string& reason) {
  // The words are there while the handler runs, and for nothing after it.
  const Epoch e = epoch();
  errorText = reason;
  try {
    events.Failed(event, code);
  } catch (...) {
    if (e.Alive())
      errorText.clear();
    throw;
  }
  if (e.Alive())
    errorText.clear();
}

// The attempt

void Connection::Activate(const std::string& host, int port) {
  if (Active())
    return;
  Route wanted = RouteOf(host);
  if (wanted.name.empty()) // "tls://" names no host either
    throw Exception("Aucun h\xF4te indiqu\xE9.");
  closeConnection(false); // a pending attempt is abandoned
  route = std::move(wanted);
  nextAddress = 0;
  lastError = 0;
  state = State::Resolving;
  // A port that TCP cannot carry fails the attempt: cut to its low 16 bits it
  // would reach a service nobody named.
  if (port < 0 || port > 65535) {
    later([this] { attemptFailed(eeConnect, stream::error::Invalid); });
    return;
  }
  attemptPort = static_cast<std::uint16_t>(port);
  switch (route.way) {
  case Route::Way::Try:
    tryAddresses(false);
    break;
  case Route::Way::Fail:
    later([this] { attemptFailed(route.failure, route.code); });
    break;
  case Route::Way::LookUp:
    loop.Resolve(route.lookup, [this, e = epoch()](std::vector<Address> found) {
      if (e.Current())
        lookedUp(found);
    });
    break;
  }
}

void Connection::lookedUp(const std::vector<Address>& found) {
  route.addresses = found;
  if (found.empty()) {
    attemptFailed(eeLookup, LookupErrorCode);
    return;
  }
  tryAddresses(true);
}

// The attempt's stream, with TLS over it when the host asks for it.
std::unique_ptr<stream::Stream> Connection::newStream() {
  std::unique_ptr<stream::Stream> made = makeStream();
  if (!route.tls)
    return made;
  return std::make_unique<stream::TlsStream>(std::move(made),
                                             stream::TlsSettings{route.name, route.verify});
}

void Connection::tryAddresses(bool fromLoop) {
  state = State::Connecting;
  for (; nextAddress < route.addresses.size(); ++nextAddress) {
    Address a = route.addresses[nextAddress];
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
  // Every address failed. The caller of Activate hears of it from the loop,
  // like any other outcome of the attempt.
  const int code = lastError != 0 ? lastError : stream::error::Refused;
  if (fromLoop)
    attemptFailed(eeConnect, code);
  else
    later([this, code] { attemptFailed(eeConnect, code); });
}

void Connection::attemptFailed(TErrorEvent event, int code, const std::string& reason) {
  closeConnection(false);
  raiseError(event, code, reason);
  if (code != 0)
    raiseSocketError(code);
}

void Connection::finishConnect() {
  const Result r = link->FinishConnect();
  if (r.Waits()) {
    stepWait = WaitOf(r);
    arm();
    return;
  }
  if (r.status == Status::Failed) {
    lastError = r.code;
    dropLink();
    ++nextAddress;
    tryAddresses(true);
    return;
  }
  state = State::Handshaking;
  startHandshake();
}

// A handshake has its time: a server that accepts and then says nothing
// must not leave the attempt pending for ever.
void Connection::startHandshake() {
  handshakeTimer->Start(clampToInt(static_cast<std::size_t>(handshakeLimit.count())));
  handshake();
}

void Connection::handshakeTimedOut() {
  const std::string reason = stream::tls::TimedOutText(handshakeLimit.count());
  if (state == State::Upgrading)
    connectionFailed(eeConnect, stream::error::TimedOut, reason);
  else
    attemptFailed(eeConnect, stream::error::TimedOut, reason);
}

void Connection::SetHandshakeLimit(std::chrono::milliseconds limit) {
  handshakeLimit = std::max(limit, std::chrono::milliseconds(0));
}

void Connection::handshake() {
  const Result r = link->Handshake();
  if (r.IsDone()) {
    handshakeTimer->Stop();
    if (state == State::Upgrading)
      upgraded();
    else
      established();
  } else if (r.status == Status::Failed) {
    // No byte of the program's goes out after a failed handshake: the
    // connection is closed with whatever was waiting to be sent.
    if (state == State::Upgrading)
      connectionFailed(eeConnect, r.code, r.reason);
    else
      attemptFailed(eeConnect, r.code, r.reason);
  } else {
    stepWait = WaitOf(r);
    arm();
  }
}

void Connection::established() {
  state = State::Open;
  stepWait = Wait::Read;
  arm();
  const Epoch e = epoch();
  events.Connected();
  if (e.Current())
    sessionNotice();
}

void Connection::upgraded() {
  state = State::Open;
  stepWait = Wait::Read;
  arm();
  const Epoch e = epoch();
  sessionNotice();
  // What was sent during the handshake goes out now, encrypted; what the
  // server sent right after it may already be held by the stream.
  if (e.Current() && queued())
    flush();
  if (e.Current() && rules(state).step == Step::Offer)
    watchIncoming();
}

void Connection::sessionNotice() {
  if (const stream::TlsSession* secure = link->Secured())
    events.Notice(stream::tls::SessionNotice(*secure));
}

void Connection::StartTls() {
  if (state == State::Upgrading)
    throw Exception("La connexion est d\xE9j\xE0 en cours de s\xE9"
                    "curisation.");
  if (state != State::Open)
    throw Exception("Aucune connexion ouverte \xE0 s\xE9"
                    "curiser.");
  if (link->Secured() != nullptr)
    throw Exception("La connexion est d\xE9j\xE0 s\xE9"
                    "curis\xE9"
                    "e.");
  if (queued())
    throw Exception("Des octets attendent encore d'\xEAtre envoy\xE9s en clair : "
                    "r\xE9"
                    "essayez quand ils seront partis.");
  // The new stream takes the connected one over: same handle, so the watch
  // stays; nothing is offered or written until the handshake is done.
  offerTimer->Stop();
  link =
      std::make_unique<stream::TlsStream>(std::move(link), stream::TlsSettings{route.name, true});
  state = State::Upgrading;
  startHandshake();
}

// The open connection

void Connection::ready(Readiness readiness) {
  // An error condition is news for whatever waits; the step asked tells what
  // it is.
  const auto waited = [readiness](Wait wait) {
    return wait != Wait::None &&
           (readiness == Readiness::Error ||
            wait == (readiness == Readiness::Read ? Wait::Read : Wait::Write));
  };
  const Allowed& allowed = rules(state);
  switch (allowed.step) {
  case Step::None:
    return;
  case Step::Connect:
    if (waited(stepWait))
      finishConnect();
    return;
  case Step::Handshake:
    if (waited(stepWait))
      handshake();
    return;
  case Step::Offer: {
    const Epoch e = epoch();
    if (allowed.flushes && queued() && waited(sendWait)) {
      flush();
      if (!e.Current())
        return;
    }
    if (rules(state).step == Step::Offer && waited(stepWait))
      readable();
    return;
  }
  }
}

void Connection::systemError(int code, const std::string& reason) {
  state = State::Halted;
  arm();
  raiseError(eeGeneral, code, reason);
  if (code != 0)
    raiseSocketError(code);
}

void Connection::connectionFailed(TErrorEvent event, int code, const std::string& reason) {
  const Epoch e = epoch();
  // The connection is still the one the error is about while Failed runs;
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
  // A handler that deactivated or restarted the connection has already dealt
  // with it.
  if (e.Current()) {
    closeConnection(false);
    if (code == 0) {
      events.Disconnected();
      return;
    }
    // The error left unhandled is still owed once Disconnected is over, and
    // only one exception can leave this call: a Disconnected that fails goes
    // to the error report here, and the error then leaves as it would have.
    // The owner outlives the report only if the connection does.
    Events& owner = events;
    loop.Report([&owner] { owner.Disconnected(); });
  }
  if (code != 0)
    raiseSocketError(code);
}

// What the handle's readability means, in the order things arrived: the
// bytes the stream still holds first, then its end or the system's error
// report (a reset, say), which is only met once nothing is left before it.
// So the server's last words before a reset are offered, every one of
// them, and the error is told after them, last.
void Connection::readable() {
  if (held.status == Status::Failed) {
    const Result failure = std::exchange(held, Result::Done());
    readFailed(failure);
    return;
  }
  const Result peeked = link->Peek();
  switch (peeked.status) {
  case Status::Done:
    offer();
    return;
  case Status::WantRead:
  case Status::WantWrite:
    stepWait = WaitOf(peeked);
    arm();
    return;
  case Status::Ended:
    ended(peeked.end);
    return;
  case Status::Failed:
    readFailed(peeked);
    return;
  }
}

// What the reading met. The system's own error (a reset, say: a code with
// no words of the stream's) is its report on the connection, wherever it is
// met: the component stays active until the program closes it. A stream
// that failed itself (a secure session the server broke off, or refused
// once open) is a failed receive, which ends the connection.
void Connection::readFailed(const Result& failure) {
  if (failure.reason.empty())
    systemError(failure.code, failure.reason);
  else
    connectionFailed(eeReceive, failure.code, failure.reason);
}

void Connection::ended(stream::End end) {
  if (end == stream::End::Truncated) {
    // Said while the connection still stands, just before its end.
    const Epoch e = epoch();
    events.Notice(stream::tls::TruncatedNotice());
    if (!e.Current())
      return;
  }
  closeConnection(end == stream::End::Orderly);
  events.Disconnected();
}

// A program that does not read leaves the data in the system; the
// connection listens again once it reads, instead of spinning on data that
// nobody takes. A handler that fails before reading is no different.
void Connection::offer() {
  const std::uint64_t receivesBefore = receives;
  const Epoch e = epoch();
  const auto stopIfUnread = [this, &e, receivesBefore] {
    // A handler that started an upgrade left offering behind: the
    // handshake's own wait stands.
    if (e.Current() && receives == receivesBefore && rules(state).step == Step::Offer) {
      stepWait = Wait::None;
      arm();
    }
  };
  try {
    events.Readable();
  } catch (...) {
    stopIfUnread();
    throw;
  }
  stopIfUnread();
}

// Incoming data is offered again: on readiness, and at once for what the
// stream holds itself.
void Connection::watchIncoming() {
  stepWait = Wait::Read;
  arm();
  if ((link->HasPending() || held.status == Status::Failed) && !offerTimer->Active())
    offerTimer->Start(0);
}

std::string Connection::Receive() {
  std::string text;
  text.resize(ReceiveInto(text));
  return text;
}

std::size_t Connection::ReceiveInto(std::string& buffer) {
  if (!rules(state).receives)
    return 0;
  ++receives;
  // A failure held behind the bytes already read comes before anything else
  // the stream may still give (a secured stream gives the same failure again).
  if (held.status == Status::Failed) {
    readFailed(std::exchange(held, Result::Done()));
    return 0;
  }
  // What is readable now, not what keeps arriving while we read: a fast
  // sender must not keep this call from returning.
  const std::size_t wanted = std::max<std::size_t>(link->Available(), 1);
  if (buffer.size() < wanted)
    buffer.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const Result r = link->Read(buffer.data() + got, wanted - got);
    if (r.IsDone()) {
      got += r.count;
      continue;
    }
    if (r.status == Status::Failed) {
      if (got == 0) {
        readFailed(r);
        return 0;
      }
      // The bytes before the failure are the reader's first; the failure is
      // told once they are shown, at the next offer.
      held = r;
      break;
    }
    break; // nothing more now, or the end of the stream, which the next offer reports
  }
  if (rules(state).step == Step::Offer)
    watchIncoming();
  return got;
}

int Connection::Send(const std::string& text) {
  if (text.empty())
    return 0;
  switch (rules(state).sends) {
  case Sending::Nothing:
    return 0;
  case Sending::Queue:
    // Waits for the secure session; it must not go out in the clear.
    outQueue.append(text);
    return 0;
  case Sending::Write:
    break;
  }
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
    sendWait = WaitOf(r);
    arm();
  }
  return clampToInt(done);
}

void Connection::flush() {
  const Result r = writeWhatFits(*link, outQueue.data(), outQueue.size(), outOffset);
  if (r.status == Status::Failed) {
    connectionFailed(eeSend, r.code, r.reason);
    return;
  }
  if (!queued()) {
    outQueue.clear();
    outOffset = 0;
  } else {
    sendWait = WaitOf(r);
    if (outOffset > outQueue.size() / 2) {
      // Keep the queue from holding on to what was sent long ago.
      outQueue.erase(0, outOffset);
      outOffset = 0;
    }
  }
  arm();
}

void Connection::Deactivate() {
  if (!rules(state).ends)
    return; // a pending attempt goes on
  closeConnection(rules(state).orderly);
  events.Disconnected();
}

} // namespace client
