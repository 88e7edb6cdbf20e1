/*
 * Builds addresses from numbers, raw bytes or numeric text, without looking up host names. Parse
 * tries IPv4, then IPv6 with an optional scope after a percent sign, which ScopeIndex resolves.
 * Address bytes are kept in network order and the port as given.
 */
#include "Stream.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace stream {

Address Address::V4(std::uint32_t hostOrder, std::uint16_t port) {
  Address a;
  a.family = Family::V4;
  const std::uint32_t network = htonl(hostOrder);
  std::memcpy(a.bytes.data(), &network, 4);
  a.port = port;
  return a;
}

Address Address::V6(const std::array<unsigned char, 16>& bytes, std::uint32_t scope,
                    std::uint16_t port) {
  Address a;
  a.family = Family::V6;
  a.bytes = bytes;
  a.scope = scope;
  a.port = port;
  return a;
}

Address Address::LoopbackV4(std::uint16_t port) {
  return V4(INADDR_LOOPBACK, port);
}

Address Address::LoopbackV6(std::uint16_t port) {
  std::array<unsigned char, 16> bytes{};
  bytes[15] = 1;
  return V6(bytes, 0, port);
}

std::optional<Address> Address::Parse(const std::string& text) {
  const std::size_t percent = text.find('%');
  const std::string address = text.substr(0, percent);
  in_addr v4{};
  if (percent == std::string::npos && ::inet_pton(AF_INET, address.c_str(), &v4) == 1)
    return V4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    return std::nullopt;
  std::uint32_t scope = 0;
  if (percent != std::string::npos) {
    // "fe80::1%2" gives scope 2; "fe80::1%" has an empty scope and is refused as a whole.
    const auto index = ScopeIndex(text.substr(percent + 1));
    if (!index)
      return std::nullopt;
    scope = *index;
  }
  std::array<unsigned char, 16> bytes{};
  std::memcpy(bytes.data(), &v6, 16);
  return V6(bytes, scope);
}

std::optional<std::uint32_t> Address::ScopeIndex(const std::string& scope) {
  if (scope.empty())
    return std::nullopt;
  if (scope.find_first_not_of("0123456789") == std::string::npos) {
    // A number as it stands; one that does not fit names no interface.
    std::uint64_t value = 0;
    for (const char c : scope) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so value is below 2^32 before the next multiplication and cannot
      // overflow 64 bits: 4294967295 passes, 4294967296 does not.
      if (value > 0xFFFFFFFFu)
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }
  const unsigned index = ::if_nametoindex(scope.c_str());
  // Interface indexes start at 1; 0 means that no interface has this name.
  if (index == 0)
    return std::nullopt;
  return index;
}

} // namespace stream
