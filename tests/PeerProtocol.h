#pragma once
// The requests a test on another system sends to the peer host
// (PeerHost.cpp), which runs the loopback peers (ScriptedPeer, TlsPeer) on
// this machine's own side. Standard library only: both ends include it.
//
// One request is one line of words separated by single spaces, and so is
// its answer: "ok" and what was asked for, or "error" and why. Bytes travel
// as hexadecimal, so that any byte, a space or a line end included, fits in
// a word; an empty string is "-".
//
//   scripted FAMILY RCVBUF BACKLOG      ok ID HOST PORT
//                                       FAMILY: 4 or 6; RCVBUF: bytes, 0 for
//                                       the default; BACKLOG: 1 for a full one
//   cert NAME CN ISSUER EXPIRED DNS IPS ok IDENTITY     a certificate for a TLS
//                                       peer. ISSUER: trusted, unknown or self;
//                                       EXPIRED: 0 or 1; DNS and IPS: hex of
//                                       comma-separated names, or "-"
//   authority                           ok PEM-HEX  the trusted authority
//   authorityname                       ok HEX      its subject line
//   tls FAMILY IDENTITY MIN MAX STARTTLS RCVBUF     ok ID HOST PORT
//   script ID STEP...                   ok          every later connection's script
//   perform ID STEP...                  ok          steps for the live connection
//   received ID                         ok HEX
//   waitreceived ID COUNT MS            ok 1, or ok 0 when MS passed first
//   count ID WHAT                       ok N   WHAT: accepted, open, closed
//                                       (by the client), notices, nonotices
//   handshakes ID                       ok N, then for each: OK SNI PROTO FAILURE
//   release ID                          ok
//   free ID                             ok     the peer closes and goes
//   closedport FAMILY                   ok PORT
//
// A step is one word: send:HEX, pause:MS, close, reset, shutdown, stop,
// start, wait:COUNT; and for a TLS peer also notice (the close notice
// alone), drop, text:HEX (wait for the text), hold (wait for release) and
// starttls.

#include <cstddef>
#include <string>
#include <vector>

namespace peerprotocol {

inline std::string hex(const std::string& bytes) {
  if (bytes.empty())
    return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The bytes of a hexadecimal word; false for a word that is not one.
inline bool unhex(const std::string& word, std::string& out) {
  out.clear();
  if (word == "-")
    return true;
  if (word.size() % 2 != 0)
    return false;
  const auto value = [](char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < word.size(); i += 2) {
    const int high = value(word[i]);
    const int low = value(word[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string::npos ? line.size() : space;
    if (end > start)
      out.push_back(line.substr(start, end - start));
    if (space == std::string::npos)
      break;
    start = space + 1;
  }
  return out;
}

} // namespace peerprotocol
