#pragma once
// How a host is written, read the same way by the socket and the streams.

#include <string>
#include <string_view>

namespace stream {

// ASCII letters in lower case; every other byte as it is.
inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// An IPv6 literal without the brackets that set it apart in a host
// ("[::1]" is "::1"); anything else as it is.
inline std::string WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

} // namespace stream
