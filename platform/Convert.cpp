/*
 * Parses text by hand, one ASCII digit at a time, checking the bound inside the loop so that input
 * of any length cannot overflow the accumulator. The output parameter is written only on success,
 * so after a false the caller still has its old value.
 */
#include "Convert.h"

#include <cstdint>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

bool TryStrToInt(const AnsiString& S, int& value) {
  std::size_t i = 0;
  const std::size_t n = S.size();
  std::size_t hexStart = 0;
  if (n >= 1 && (S[0] == '$' || S[0] == 'x' || S[0] == 'X'))
    hexStart = 1;
  else if (n >= 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X'))
    hexStart = 2;
  if (hexStart > 0) {
    // A prefix with no digit after it is not a number.
    if (hexStart == n)
      return false;
    std::uint64_t v = 0;
    for (i = hexStart; i < n; ++i) {
      const int d = HexDigit(S[i]);
      if (d < 0)
        return false;
      v = v * 16 + static_cast<std::uint64_t>(d);
      if (v > 0xFFFFFFFFu)
        return false;
    }
    // The 32 bits are read as signed: $FFFFFFFF gives -1.
    value = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    return true;
  }
  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) {
    negative = S[i] == '-';
    ++i;
  }
  if (i == n)
    return false;
  std::int64_t v = 0;
  for (; i < n; ++i) {
    if (S[i] < '0' || S[i] > '9')
      return false;
    v = v * 10 + (S[i] - '0');
    // One past the largest int is let through here, because -2147483648 needs it; without a minus
    // sign the check after the loop refuses it.
    if (v > 2147483648LL)
      return false;
  }
  if (negative)
    v = -v;
  if (v > 2147483647LL)
    return false;
  value = static_cast<int>(v);
  return true;
}

int StrToInt(const AnsiString& S) {
  int value = 0;
  if (!TryStrToInt(S, value))
    throw Exception("'" + S + "' n'est pas une valeur enti\xE8re correcte.");
  return value;
}

AnsiString UpperCase(const AnsiString& S) {
  AnsiString out = S;
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool TryStrToByteCount(const std::string& S, std::size_t& count) {
  if (S.empty())
    return false;
  std::size_t value = 0;
  for (const char c : S) {
    if (c < '0' || c > '9')
      return false;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, as size_t would wrap silently. With a 64-bit size_t,
    // 1844674407370955161 may be followed by 5, which gives SIZE_MAX, but not by 6.
    if (value > (SIZE_MAX - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  if (value == 0)
    return false;
  count = value;
  return true;
}
