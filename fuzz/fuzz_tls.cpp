// A secured connection against whatever a server sends: the connection's
// rules on the smallest event loop (PollLoop) and the real TLS stream, over
// loopback to a server that either speaks garbage from its first byte, or
// agrees a real session (its certificate trusted) and then sends records
// of any content, bytes around the session where records belong, and ends
// the way the input says. The input is a byte that picks the server, then
// a list of records, each a byte op and what it takes:
//   op % 4 == 0, n: n + 1 bytes sent (as records, after a real handshake);
//   op % 4 == 1, n: n + 1 bytes sent as they are, around any session;
//   op % 4 == 2:    a short pause;
//   op % 4 == 3, w: the end (w % 3: an orderly close, a cut without the
//                   close notice, a reset).
// Every input ends with an orderly close.
//
// Whatever came, the connection tells one story: at most one "connected",
// then data, then one end (a disconnection, or an error, after which nothing
// more is told); a failed attempt is one error and nothing else; every
// failure's words are ours, never the library's English; what the session
// delivered is exactly what the server sent as records, in order (all of it
// when the server sent no garbage and did not reset); a line sent once a
// reset left the connection active is refused as the system refuses it,
// without the failure before being told again; and nothing escapes to the
// error report.
#include "CertFactory.h"
#include "Connection.h"
#include "PollLoop.h"
#include "PosixStream.h"
#include "ScriptedPeer.h"
#include "TlsPeer.h"

#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Expect(bool holds, const char* what, const std::string& detail = {}) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_tls: %s %s\n", what, detail.c_str());
  std::abort();
}

tlstest::CertFactory* certs = nullptr;
TlsPeer* secure = nullptr;
ScriptedPeer* garbage = nullptr;
// The library's own reasons, in English, that no text of ours may hold.
std::vector<std::string> english;

struct Session final : client::Events {
  PollLoop loop;
  std::unique_ptr<client::Connection> connection = std::make_unique<client::Connection>(
      loop, *this, [] { return std::make_unique<stream::PosixStream>(); });
  std::vector<std::string> events;
  std::string received;
  bool over = false;
  bool closing = false;           // the program closes what a reset left active
  bool sendingAfter = false;      // a line sent once a reset left the connection active
  std::vector<std::string> texts; // the words of every error told

  void Connected() override {
    Expect(events.empty(), "connected first, and once");
    events.push_back("connect");
  }
  void Readable() override {
    Expect(!over, "no data after the end");
    events.push_back("read");
    received += connection->Receive();
  }
  void Disconnected() override {
    Expect(!over || closing || sendingAfter, "one end");
    Expect(!events.empty() && events.front() == "connect", "a disconnection of a connection");
    events.push_back("disconnect");
    over = true;
  }
  void Failed(TErrorEvent event, int& code) override {
    const std::string text = connection->ErrorText();
    if (sendingAfter) {
      // What the system says of a send on a connection it reset: its
      // number, and no second telling of the failure before.
      Expect(event == eeSend && text.empty(), "a send after a reset fails as the system says",
             text);
      code = 0;
      return;
    }
    Expect(std::count(events.begin(), events.end(), "error") == 0, "one error", text);
    Expect(!over, "no error after the end", text);
    events.push_back("error");
    if (!text.empty()) {
      Expect(text.starts_with("\xC9"
                              "chec de la n\xE9gociation TLS : ") ||
                 text.starts_with("Certificat refus\xE9 : ") || text.starts_with("Erreur TLS : "),
             "a failure in our words", text);
      for (const std::string& e : english)
        Expect(text.find(e) == std::string::npos, "none of the library's English", text);
    }
    // An attempt that failed, or the system's report on an open
    // connection: nothing more is told.
    if (event == eeConnect && !connection->Active())
      over = true;
    if (event == eeGeneral)
      over = true;
    code = 0;
  }
  void Notice(const std::string& text) override {
    Expect(!over, "no notice after the end", text);
    events.push_back("notice");
  }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  certs = new tlstest::CertFactory();
  certs->trustOnlyOwnAuthority();
  tlstest::CertRequest request;
  request.name = "good";
  request.dnsNames = {"localhost"};
  TlsPeer::Options options;
  options.identity = certs->issue(request);
  secure = new TlsPeer(options);
  garbage = new ScriptedPeer();
  for (const int library : {ERR_LIB_SSL, ERR_LIB_ASN1, ERR_LIB_X509, ERR_LIB_X509V3, ERR_LIB_PEM,
                            ERR_LIB_EVP, ERR_LIB_RSA, ERR_LIB_EC, ERR_LIB_BIO})
    for (int reason = 1; reason < 1300; ++reason)
      if (const char* e = ERR_reason_error_string(ERR_PACK(library, 0, reason));
          e != nullptr && std::strlen(e) >= 6)
        english.emplace_back(e);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const bool tls = (data[0] & 1) != 0;
  tlspeer::Script secureSteps;
  peer::Script garbageSteps;
  std::string records; // what the session is to deliver
  bool clean = true;   // no garbage, and an orderly close
  bool ended = false;
  std::size_t at = 1;
  while (at < size && !ended) {
    const std::uint8_t op = data[at++] % 4;
    const std::uint8_t arg = at < size ? data[at++] : 0;
    const auto bytes = [&] {
      const std::size_t length = std::min<std::size_t>(arg + 1u, size - at);
      std::string b(reinterpret_cast<const char*>(data) + at, length);
      at += length;
      return b;
    };
    switch (op) {
    case 0:
    case 1: {
      const std::string b = bytes();
      if (!tls) {
        garbageSteps.push_back(peer::Send(b));
      } else if (op == 0) {
        secureSteps.push_back(tlspeer::Send(b));
        records += b;
      } else {
        secureSteps.push_back(tlspeer::SendRaw(b));
        clean = false;
      }
      break;
    }
    case 2:
      garbageSteps.push_back(peer::Pause(std::chrono::milliseconds(1)));
      secureSteps.push_back(tlspeer::Pause(std::chrono::milliseconds(1)));
      break;
    case 3:
      ended = true;
      clean = clean && arg % 3 != 2; // a reset may throw away what was on its way
      garbageSteps.push_back(arg % 3 == 2 ? peer::Reset() : peer::Close());
      secureSteps.push_back(arg % 3 == 0   ? tlspeer::Close()
                            : arg % 3 == 1 ? tlspeer::Drop()
                                           : tlspeer::Reset());
      break;
    }
  }
  if (!ended) {
    garbageSteps.push_back(peer::Close());
    secureSteps.push_back(tlspeer::Close());
  }

  Session s;
  s.connection->SetHandshakeLimit(std::chrono::seconds(10));
  if (tls) {
    secure->script(secureSteps);
    s.connection->Activate("tls://localhost", secure->port());
  } else {
    garbage->script(garbageSteps);
    s.connection->Activate("tls://localhost", garbage->port());
  }
  Expect(s.loop.RunUntil([&s] { return s.over; }, std::chrono::seconds(30)), "an end comes");
  s.loop.RunFor(std::chrono::milliseconds(2));
  Expect(s.loop.reports.empty(), "nothing escapes",
         s.loop.reports.empty() ? "" : s.loop.reports.front());
  Expect(records.compare(0, s.received.size(), s.received) == 0, "what is delivered was sent");
  if (tls && clean)
    Expect(s.received == records, "an orderly session delivers everything");
  if (!tls)
    Expect(s.received.empty(), "garbage delivers nothing");
  // A reset leaves the connection active: a line sent then is the system's
  // to refuse, once.
  if (s.connection->Active()) {
    s.sendingAfter = true;
    s.connection->Send("bye\r\n");
    s.loop.RunFor(std::chrono::milliseconds(2));
  }
  s.closing = true;
  s.connection->Deactivate();
  return 0;
}
