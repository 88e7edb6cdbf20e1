// The loopback peers for tests that run on another system on this machine
// (the Windows build under Wine): the test asks for a ScriptedPeer or a
// TlsPeer over a control connection, then connects its own stream to the
// peer as to any server, and asks the peer what it saw. The requests are
// those of PeerProtocol.h.
//
//   lantrel_peerhost PORTFILE
//
// listens on a free port of 127.0.0.1 and writes that port into PORTFILE
// once it listens. Every control connection has its own thread, its own
// peers and its own certificate authorities; its peers go when it closes.
// The host runs until it is stopped.
#include "CertFactory.h"
#include "PeerProtocol.h"
#include "ScriptedPeer.h"
#include "TlsPeer.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using peerprotocol::hex;
using peerprotocol::unhex;
using Family = peerbase::Family;

// Any request that can't be understood ends in this exception. serve() catches it with every other
// std::exception and sends its text as the "error" answer, so one bad request costs no peers and
// leaves the connection open.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole word must be the number: for "12x" stol stops after 2 of 3 characters, and the word is
// refused. An empty word or a value too large for long makes stol throw, which becomes a
// BadRequest too. A minus sign passes.
long number(const std::string& word) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(word, &used);
  } catch (const std::exception&) {
    throw BadRequest("not a number: " + word);
  }
  if (used != word.size())
    throw BadRequest("not a number: " + word);
  return value;
}

// "-" gives the empty string, so an empty argument still takes up a word on the line.
std::string bytes(const std::string& word) {
  std::string out;
  if (!unhex(word, out))
    throw BadRequest("not hexadecimal: " + word);
  return out;
}

Family family(const std::string& word) {
  if (word == "4")
    return Family::IPv4;
  if (word == "6")
    return Family::IPv6;
  throw BadRequest("no such family: " + word);
}

// The commas are inside the hexadecimal, so the word is decoded first and split afterwards. Empty
// items are dropped: "a,,b" gives two names and "-" gives none. A name can't hold a comma itself.
std::vector<std::string> list(const std::string& word) {
  std::vector<std::string> out;
  std::stringstream in(bytes(word));
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty())
      out.push_back(item);
  return out;
}

// "send:HEX" -> ("send", "HEX"); "close" -> ("close", "").
std::pair<std::string, std::string> split(const std::string& step) {
  // Only the first colon divides. "send:-" gives ("send", "-"), and bytes() later turns that "-"
  // into empty data.
  const std::size_t colon = step.find(':');
  if (colon == std::string::npos)
    return {step, {}};
  return {step.substr(0, colon), step.substr(colon + 1)};
}

// Reads the steps from word number from on. The full script is built before the peer gets any of
// it, so an unknown word in the middle throws and leaves the peer as it was. No steps at all give
// an empty script.
peer::Script scriptedSteps(const std::vector<std::string>& words, std::size_t from) {
  peer::Script steps;
  for (std::size_t i = from; i < words.size(); ++i) {
    const auto [kind, arg] = split(words[i]);
    if (kind == "send")
      steps.push_back(peer::Send(bytes(arg)));
    else if (kind == "pause")
      steps.push_back(peer::Pause(std::chrono::milliseconds(number(arg))));
    else if (kind == "close")
      steps.push_back(peer::Close());
    else if (kind == "reset")
      steps.push_back(peer::Reset());
    else if (kind == "shutdown")
      steps.push_back(peer::ShutdownWrite());
    else if (kind == "stop")
      steps.push_back(peer::StopReading());
    else if (kind == "start")
      steps.push_back(peer::StartReading());
    else if (kind == "wait")
      steps.push_back(peer::WaitReceived(static_cast<std::size_t>(number(arg))));
    else
      throw BadRequest("no such step for a plain peer: " + words[i]);
  }
  return steps;
}

// Like scriptedSteps(), but the steps are tlspeer's own types, so the two can't share a result.
// The vocabularies differ: "shutdown" is refused here, while "notice", "drop", "text", "hold" and
// "starttls" are refused for a plain peer.
tlspeer::Script tlsSteps(const std::vector<std::string>& words, std::size_t from) {
  tlspeer::Script steps;
  for (std::size_t i = from; i < words.size(); ++i) {
    const auto [kind, arg] = split(words[i]);
    if (kind == "send")
      steps.push_back(tlspeer::Send(bytes(arg)));
    else if (kind == "pause")
      steps.push_back(tlspeer::Pause(std::chrono::milliseconds(number(arg))));
    else if (kind == "close")
      steps.push_back(tlspeer::Close());
    else if (kind == "notice")
      steps.push_back(tlspeer::CloseNotice());
    else if (kind == "drop")
      steps.push_back(tlspeer::Drop());
    else if (kind == "reset")
      steps.push_back(tlspeer::Reset());
    else if (kind == "stop")
      steps.push_back(tlspeer::StopReading());
    else if (kind == "start")
      steps.push_back(tlspeer::StartReading());
    else if (kind == "wait")
      steps.push_back(tlspeer::WaitReceived(static_cast<std::size_t>(number(arg))));
    else if (kind == "text")
      steps.push_back(tlspeer::WaitText(bytes(arg)));
    else if (kind == "hold")
      steps.push_back(tlspeer::WaitRelease());
    else if (kind == "starttls")
      steps.push_back(tlspeer::StartTls());
    else
      throw BadRequest("no such step for a TLS peer: " + words[i]);
  }
  return steps;
}

// Binary mode keeps the line ends as they are in the file. A file that can't be opened reads as
// empty.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One control connection: its peers, its certificates, its requests.
class Session {
public:
  // Handles one request line and returns its answer without the line end; failures leave as
  // exceptions. Requests that need no existing peer come first, and whatever is left must name a
  // peer in its second word.
  std::string answer(const std::string& line) {
    const std::vector<std::string> w = peerprotocol::words(line);
    if (w.empty())
      throw BadRequest("empty request");
    const std::string& what = w[0];
    // The count includes the request word itself: "scripted 4 0 1" is four words. Words beyond the
    // needed ones are ignored.
    const auto need = [&w](std::size_t count) {
      if (w.size() < count)
        throw BadRequest("too few words in " + w[0]);
    };

    if (what == "scripted") {
      need(4);
      ScriptedPeer::Options options;
      options.family = family(w[1]);
      options.receiveBuffer = static_cast<int>(number(w[2]));
      options.fullBacklog = number(w[3]) != 0;
      auto made = std::make_unique<ScriptedPeer>(options);
      // Host and port must be read before keep() takes the peer, since made is null after the
      // move.
      const std::string reply = made->host() + " " + std::to_string(made->port());
      return "ok " + keep(std::move(made)) + " " + reply;
    }
    if (what == "cert") {
      need(7);
      tlstest::CertRequest request;
      request.name = w[1];
      // The common name travels as hexadecimal because it may hold spaces; the name in w[1] is
      // taken as it stands.
      request.commonName = bytes(w[2]);
      if (w[3] == "trusted")
        request.issuer = tlstest::CertRequest::Issuer::TrustedCa;
      else if (w[3] == "unknown")
        request.issuer = tlstest::CertRequest::Issuer::UnknownCa;
      else if (w[3] == "self")
        request.issuer = tlstest::CertRequest::Issuer::SelfSigned;
      else
        throw BadRequest("no such issuer: " + w[3]);
      request.expired = number(w[4]) != 0;
      request.dnsNames = list(w[5]);
      request.ipAddresses = list(w[6]);
      // The position in FIdentities is the number the test gets, 0 for the first certificate.
      // Entries are only ever appended, so a number stays valid for the whole session.
      FIdentities.push_back(certs().issue(request));
      return "ok " + std::to_string(FIdentities.size() - 1);
    }
    if (what == "authority")
      return "ok " + hex(fileText(certs().trustedCaFile()));
    if (what == "authorityname")
      return "ok " + hex(tlstest::CertFactory::trustedCaName());
    if (what == "tls") {
      need(7);
      const long identity = number(w[2]);
      // With two certificates issued, only 0 and 1 pass. The numbers belong to this control
      // connection alone.
      if (identity < 0 || static_cast<std::size_t>(identity) >= FIdentities.size())
        throw BadRequest("no such identity: " + w[2]);
      TlsPeer::Options options;
      options.identity = FIdentities[static_cast<std::size_t>(identity)];
      options.family = family(w[1]);
      options.minVersion = static_cast<int>(number(w[3]));
      options.maxVersion = static_cast<int>(number(w[4]));
      options.startTls = number(w[5]) != 0;
      options.receiveBuffer = static_cast<int>(number(w[6]));
      auto made = std::make_unique<TlsPeer>(options);
      const std::string reply = made->host() + " " + std::to_string(made->port());
      return "ok " + keep(std::move(made)) + " " + reply;
    }
    // Asks a static function, so no peer is made and there is nothing to free.
    if (what == "closedport") {
      need(2);
      return "ok " + std::to_string(ScriptedPeer::closedPort(family(w[1])));
    }

    // A misspelt request also comes this way: it fails here with too few words, in find() with an
    // unknown ID, or at the end of onPeer() when the ID exists.
    need(2);
    Peer& p = find(w[1]);
    // Must be handled before the visit and return at once: erasing destroys the peer that p refers
    // to. The "ok" goes out only after the peer's destructor has finished.
    if (what == "free") {
      FPeers.erase(w[1]);
      return "ok";
    }
    // The type held in the variant picks the onPeer() instance, and with it the step parser and
    // the count names.
    return std::visit([&](auto& peer) { return onPeer(*peer, w); }, p);
  }

private:
  using Peer = std::variant<std::unique_ptr<ScriptedPeer>, std::unique_ptr<TlsPeer>>;

  // Made at the first request that needs it, so a session with plain peers alone creates no
  // authorities. Later calls share the one factory, so the authority a test fetches is the one
  // that signs its "trusted" certificates.
  tlstest::CertFactory& certs() {
    if (!FCerts)
      FCerts = std::make_unique<tlstest::CertFactory>();
    return *FCerts;
  }

  // IDs start at 1 and are not used again after "free", so a stale ID gives "no such peer" instead
  // of reaching a newer one.
  std::string keep(Peer peer) {
    const std::string id = std::to_string(++FLastId);
    FPeers.emplace(id, std::move(peer));
    return id;
  }

  Peer& find(const std::string& id) {
    const auto it = FPeers.find(id);
    if (it == FPeers.end())
      throw BadRequest("no such peer: " + id);
    return it->second;
  }

  // The peer argument only selects the overload by its type. Parsing starts at word 2, after the
  // request and the ID.
  static peer::Script steps(const ScriptedPeer&, const std::vector<std::string>& w) {
    return scriptedSteps(w, 2);
  }
  static tlspeer::Script steps(const TlsPeer&, const std::vector<std::string>& w) {
    return tlsSteps(w, 2);
  }

  // One body for both kinds of peer: steps() and count() are overloaded on the peer's type, and
  // the other methods called here must exist under the same names in both classes.
  template <class P> std::string onPeer(P& peer, const std::vector<std::string>& w) {
    const std::string& what = w[0];
    if (what == "script") {
      peer.script(steps(peer, w));
      return "ok";
    }
    if (what == "perform") {
      peer.perform(steps(peer, w));
      return "ok";
    }
    if (what == "received")
      return "ok " + hex(peer.received());
    if (what == "waitreceived") {
      if (w.size() < 4)
        throw BadRequest("too few words in waitreceived");
      const auto count = static_cast<std::size_t>(number(w[2]));
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(w[3]));
      // The count is checked before the clock, so bytes already there give "ok 1" even with a
      // limit of 0. Until the wait ends, this thread answers no other request on the same control
      // connection.
      while (peer.receivedSize() < count) {
        if (std::chrono::steady_clock::now() > end)
          return "ok 0";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return "ok 1";
    }
    if (what == "count") {
      if (w.size() < 3)
        throw BadRequest("too few words in count");
      return "ok " + std::to_string(count(peer, w[2]));
    }
    if (what == "release") {
      peer.release();
      return "ok";
    }
    // Compiled for TlsPeer alone, so ScriptedPeer needs no handshakes(). For a plain peer the
    // request falls through to the exception below.
    if constexpr (std::is_same_v<P, TlsPeer>) {
      if (what == "handshakes") {
        const auto all = peer.handshakes();
        std::string reply = "ok " + std::to_string(all.size());
        // Four words for each handshake. hex() writes "-" for an empty string, so the positions
        // hold: one good handshake with server name "a" and nothing else reads "ok 1 1 61 - -".
        for (const auto& h : all)
          reply += std::string(" ") + (h.ok ? "1" : "0") + " " + hex(h.serverName) + " " +
                   hex(h.protocol) + " " + hex(h.failure);
        return reply;
      }
    }
    throw BadRequest("no such request for this peer: " + what);
  }

  // The names a plain peer can count. "closed" exists only here, "notices" and "nonotices" only in
  // the overload for TLS peers.
  static int count(ScriptedPeer& peer, const std::string& what) {
    if (what == "accepted")
      return peer.accepted();
    if (what == "open")
      return peer.open();
    if (what == "closed")
      return peer.closedByClient();
    throw BadRequest("no such count for a plain peer: " + what);
  }
  static int count(TlsPeer& peer, const std::string& what) {
    if (what == "accepted")
      return peer.accepted();
    if (what == "open")
      return peer.open();
    if (what == "notices")
      return peer.closeNotifies();
    if (what == "nonotices")
      return peer.closedWithoutNotice();
    throw BadRequest("no such count for a TLS peer: " + what);
  }

  // Members are destroyed from the last to the first: the peers go before the identities and the
  // factory behind their certificates. Keep this order.
  std::unique_ptr<tlstest::CertFactory> FCerts;
  std::vector<tlstest::Identity> FIdentities;
  std::map<std::string, Peer> FPeers;
  long FLastId = 0;
};

bool sendLine(int fd, std::string line) {
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    // send() may take only part of a long answer, so the loop goes on from done. MSG_NOSIGNAL
    // makes a closed connection a plain failure, which ends serve().
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs on the connection's own thread. The session is a local variable, so leaving the loop for
// whatever reason destroys its peers.
void serve(int fd) {
  Session session;
  std::string pending;
  char buffer[65536];
  for (;;) {
    // Lines already in pending are answered before more is read. One recv() may bring half a
    // request or several; "authority" and "free 1" arriving together get two answers, in that
    // order.
    const std::size_t eol = pending.find('\n');
    if (eol == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      pending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    const std::string line = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    std::string reply;
    try {
      reply = session.answer(line);
    } catch (const std::exception& e) {
      reply = std::string("error ") + e.what();
    }
    // An exception's text may contain line ends. Sent as they are, they would split one answer
    // into two lines, and each later answer would be taken for the wrong request.
    for (char& c : reply)
      if (c == '\n' || c == '\r')
        c = ' ';
    if (!sendLine(fd, reply))
      break;
  }
  ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lantrel_peerhost PORTFILE\n");
    return 2;
  }
  // Covers the writes that don't pass MSG_NOSIGNAL themselves: a client closing early must not end
  // the process and with it the peers of all the other connections.
  std::signal(SIGPIPE, SIG_IGN);
  // The authorities' files are written once and read by the peers; nothing
  // of OpenSSL's own configuration is wanted.
  OPENSSL_init_ssl(0, nullptr);

  // Port 0 lets the system choose a free one. Listening starts before the port is written, so
  // whoever reads the file can connect at once.
  const int listener = peerbase::tryBind(Family::IPv4, 0, true, "peer host");
  if (listener < 0 || ::listen(listener, 16) != 0) {
    std::perror("peer host: listen");
    return 1;
  }
  const std::string path = argv[1];
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(path + ".part");
    out << peerbase::localPort(listener) << "\n";
  }
  // The rename puts the finished file in place in one step, so a script waiting for PORTFILE never
  // reads a half-written port.
  if (std::rename((path + ".part").c_str(), path.c_str()) != 0) {
    std::perror("peer host: port file");
    return 1;
  }
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal, or a client that gave up before it was accepted, is no reason to stop; other
      // errors end the host.
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      std::perror("peer host: accept");
      return 1;
    }
    // Nothing joins the thread; it owns fd and closes it itself.
    std::thread(serve, fd).detach();
  }
}
