/*
 * Turns each call a Windows test makes on a loopback peer into one line of text for the peer host,
 * and the answer back into values. Script steps are protocol words from the moment they are made,
 * so running a script only means joining them behind the peer's ID. Every request goes through
 * ask() to a single control connection, opened at first use to the address in LANTREL_PEERS. A
 * RemotePeer holds only the host's ID for the peer and the address for the test's own stream; its
 * destructor frees the peer on the host.
 */
#include "RemotePeer.h"

#include "PeerProtocol.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace remote {

namespace {

using peerprotocol::hex;

std::string bytesOf(const std::string& word) {
  std::string out;
  if (!peerprotocol::unhex(word, out))
    throw std::runtime_error("peer host: not hexadecimal: " + word);
  return out;
}

std::string family(Family f) {
  return f == Family::IPv6 ? "6" : "4";
}

// The control connection: blocking, one request at a time.
class Control {
public:
  // Connects at the first call. If the constructor throws, the static counts as not made, and the
  // next call tries again.
  static Control& Get() {
    static Control control;
    return control;
  }

  // The words of the answer after its "ok".
  std::vector<std::string> Ask(const std::string& request) {
    // Held from the request to the end of its answer. Answers carry no ID and are matched by order
    // alone, so two threads asking at once could otherwise take each other's.
    const std::lock_guard lock(FMutex);
    const std::string line = request + "\n";
    for (std::size_t done = 0; done < line.size();) {
      const int n = ::send(FSocket, line.data() + done, static_cast<int>(line.size() - done), 0);
      if (n <= 0)
        throw std::runtime_error("peer host: send failed, code " + std::to_string(::WSAGetLastError()));
      done += static_cast<std::size_t>(n);
    }
    std::size_t eol;
    // An answer may come in several pieces. Bytes after its line end stay in FPending for the next
    // call.
    while ((eol = FPending.find('\n')) == std::string::npos) {
      char buffer[65536];
      const int n = ::recv(FSocket, buffer, sizeof buffer, 0);
      if (n <= 0)
        throw std::runtime_error("peer host: connection lost, code " +
                                 std::to_string(::WSAGetLastError()));
      FPending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = FPending.substr(0, eol);
    FPending.erase(0, eol + 1);
    std::vector<std::string> words = peerprotocol::words(answer);
    // An "error" answer becomes an exception here, so callers see only successes. The request is
    // cut to 200 characters because a "send" step can carry a great deal of hexadecimal.
    if (words.empty() || words[0] != "ok")
      throw std::runtime_error("peer host refused \"" + request.substr(0, 200) + "\": " + answer);
    // Without the "ok", the first value is at(0). A request answered by a bare "ok" gives an empty
    // vector.
    words.erase(words.begin());
    return words;
  }

private:
  Control() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const char* where = std::getenv("LANTREL_PEERS");
    if (where == nullptr)
      throw std::runtime_error("LANTREL_PEERS is not set: run the test through ctest, whose "
                               "emulator starts the peer host");
    const std::string text = where;
    // The last colon divides name and port: "host:4000" gives "host" and "4000".
    const std::size_t colon = text.rfind(':');
    addrinfo hints{};
    // The peer host listens on IPv4 alone. This concerns only the control connection; the peers
    // may still be IPv6.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (colon == std::string::npos ||
        ::getaddrinfo(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str(), &hints, &found) != 0)
      throw std::runtime_error("LANTREL_PEERS is no address: " + text);
    FSocket = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    const int rc = ::connect(FSocket, found->ai_addr, static_cast<int>(found->ai_addrlen));
    ::freeaddrinfo(found);
    if (FSocket == INVALID_SOCKET || rc != 0)
      throw std::runtime_error("peer host at " + text + ": no connection, code " +
                               std::to_string(::WSAGetLastError()));
  }

  SOCKET FSocket = INVALID_SOCKET;
  std::string FPending;
  std::mutex FMutex;
};

std::vector<std::string> ask(const std::string& request) {
  return Control::Get().Ask(request);
}

// The list is joined first and encoded as one word: "a" and "b" become 612c62, the hexadecimal of
// "a,b". An empty list gives "-", which keeps the words after it in their places.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items)
    out += (out.empty() ? "" : ",") + item;
  return hex(out);
}

// Each step brings its own leading space, so the result can follow the ID directly: " send:6869
// close". An empty script adds nothing.
std::string steps(const Script& script) {
  std::string out;
  for (const auto& step : script)
    out += " " + step;
  return out;
}

} // namespace

// Encoding keeps spaces and line ends in the data from breaking up the request. Empty data becomes
// "send:-".
Step Send(const std::string& bytes) {
  return "send:" + hex(bytes);
}
Step Pause(std::chrono::milliseconds delay) {
  return "pause:" + std::to_string(delay.count());
}
Step Close() {
  return "close";
}
Step Reset() {
  return "reset";
}
Step ShutdownWrite() {
  return "shutdown";
}
Step StopReading() {
  return "stop";
}
Step StartReading() {
  return "start";
}
Step WaitReceived(std::size_t count) {
  return "wait:" + std::to_string(count);
}
Step CloseNotice() {
  return "notice";
}
Step Drop() {
  return "drop";
}
Step WaitText(const std::string& text) {
  return "text:" + hex(text);
}
Step WaitRelease() {
  return "hold";
}
Step StartTls() {
  return "starttls";
}

// Returns the number that TlsOptions.identity takes. r.name is sent as it is, so it must be one
// word without spaces; the common name and the lists are encoded.
Identity Issue(const CertRequest& r) {
  const char* issuer = r.issuer == CertRequest::Issuer::TrustedCa   ? "trusted"
                       : r.issuer == CertRequest::Issuer::UnknownCa ? "unknown"
                                                                    : "self";
  const auto a = ask("cert " + r.name + " " + hex(r.commonName) + " " + issuer + " " +
                     (r.expired ? "1" : "0") + " " + joined(r.dnsNames) + " " + joined(r.ipAddresses));
  return std::stoi(a.at(0));
}

std::string TrustedCaPem() {
  return bytesOf(ask("authority").at(0));
}

std::string TrustedCaName() {
  return bytesOf(ask("authorityname").at(0));
}

// The answer is ID, host and port, in that order. at() throws if one is missing, so no half-filled
// peer comes out.
RemotePeer::RemotePeer(const Options& o) {
  const auto a = ask("scripted " + family(o.family) + " " + std::to_string(o.receiveBuffer) + " " +
                     (o.fullBacklog ? "1" : "0"));
  FId = a.at(0);
  FHost = a.at(1);
  FPort = std::stoi(a.at(2));
}

// Fills the same three members as the plain peer, so the methods work alike. What the host doesn't
// offer for a kind of peer, such as handshakes() on a plain one, throws.
RemotePeer::RemotePeer(const TlsOptions& o) {
  const auto a = ask("tls " + family(o.family) + " " + std::to_string(o.identity) + " " +
                     std::to_string(o.minVersion) + " " + std::to_string(o.maxVersion) + " " +
                     (o.startTls ? "1" : "0") + " " + std::to_string(o.receiveBuffer));
  FId = a.at(0);
  FHost = a.at(1);
  FPort = std::stoi(a.at(2));
}

// Waits for the host's answer, so the peer is gone when this returns. An exception leaving a
// destructor would end the test program, hence the catch.
RemotePeer::~RemotePeer() {
  try {
    ask("free " + FId);
  } catch (const std::exception&) {
    // The host is gone: so is the peer.
  }
}

void RemotePeer::script(const Script& s) {
  ask("script " + FId + steps(s));
}

void RemotePeer::perform(const Script& s) {
  ask("perform " + FId + steps(s));
}

std::string RemotePeer::received() const {
  return bytesOf(ask("received " + FId).at(0));
}

// The waiting is done on the host in a single request, which holds the control connection:
// requests from other threads wait until it is answered.
bool RemotePeer::waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const {
  return ask("waitreceived " + FId + " " + std::to_string(n) + " " + std::to_string(timeout.count()))
             .at(0) == "1";
}

// The host checks the name against the kind of peer: "closed" works for plain peers, "notices" and
// "nonotices" for TLS peers, and a wrong pairing throws.
int RemotePeer::count(const char* what) const {
  return std::stoi(ask("count " + FId + " " + what).at(0));
}

int RemotePeer::accepted() const {
  return count("accepted");
}
int RemotePeer::open() const {
  return count("open");
}
int RemotePeer::closedByClient() const {
  return count("closed");
}
int RemotePeer::closeNotifies() const {
  return count("notices");
}
int RemotePeer::closedWithoutNotice() const {
  return count("nonotices");
}

std::vector<Handshake> RemotePeer::handshakes() const {
  const auto a = ask("handshakes " + FId);
  std::vector<Handshake> out(static_cast<std::size_t>(std::stoi(a.at(0))));
  // Word 0 is the number of handshakes, and handshake i starts at word 1 + 4 * i: the second one
  // fills words 5 to 8.
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].ok = a.at(1 + 4 * i) == "1";
    out[i].serverName = bytesOf(a.at(2 + 4 * i));
    out[i].protocol = bytesOf(a.at(3 + 4 * i));
    out[i].failure = bytesOf(a.at(4 + 4 * i));
  }
  return out;
}

// Lets a script go on that stands at a WaitRelease() step.
void RemotePeer::release() {
  ask("release " + FId);
}

// Static, since the host makes no peer for it.
int RemotePeer::closedPort(Family f) {
  return std::stoi(ask("closedport " + family(f)).at(0));
}

} // namespace remote
