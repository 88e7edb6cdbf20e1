#include "Stream.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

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
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return V4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    return V6(bytes);
  }
  return std::nullopt;
}

} // namespace stream
