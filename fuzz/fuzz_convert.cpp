// The conversions behind PORT and the command words on any bytes: StrToInt
// against a version that reads the digits as text (no arithmetic that could
// wrap), TryStrToInt agreeing with it, and UpperCase touching only a to z.
#include "Convert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void Expect(bool holds, const char* what, const std::string& input) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_convert: %s for \"%s\"\n", what, input.c_str());
  std::abort();
}

// Digits without their leading zeros, compared with a limit of the same
// base: a longer string is larger, an equal length compares as text (hex
// digits upper-cased first).
bool AtMost(std::string digits, const std::string& limit) {
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  for (char& c : digits)
    if (c >= 'a' && c <= 'f')
      c = static_cast<char>(c - 'a' + 'A');
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::optional<std::int32_t> Reference(const std::string& s) {
  std::size_t prefix = 0;
  if (s.starts_with("0x") || s.starts_with("0X"))
    prefix = 2;
  else if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X'))
    prefix = 1;
  if (prefix > 0) {
    const std::string digits = s.substr(prefix);
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    if (!AtMost(digits, "FFFFFFFF"))
      return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoull(digits, nullptr, 16)));
  }
  const bool negative = !s.empty() && s[0] == '-';
  const std::size_t start = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const std::string digits = s.substr(start);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (!AtMost(digits, negative ? "2147483648" : "2147483647"))
    return std::nullopt;
  return static_cast<std::int32_t>(std::stoll(s.substr(start)) * (negative ? -1 : 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Reference(s);
  int value = 12345;
  const bool ok = TryStrToInt(s, value);
  Expect(ok == expected.has_value(), "TryStrToInt accepts exactly what the rules accept", s);
  if (ok)
    Expect(value == *expected, "TryStrToInt gives the value", s);
  try {
    const int converted = StrToInt(s);
    Expect(ok && converted == value, "StrToInt succeeds where TryStrToInt does", s);
  } catch (const Exception& e) {
    Expect(!ok, "StrToInt fails where TryStrToInt does", s);
    Expect(!e.Message().empty(), "the failure has a message", s);
  }

  const std::string upper = UpperCase(s);
  Expect(upper.size() == s.size(), "UpperCase keeps the length", s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    Expect(upper[i] == u, "UpperCase changes a to z only", s);
  }
  return 0;
}
