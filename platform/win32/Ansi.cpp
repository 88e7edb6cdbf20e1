#include "Win.h"

#include "Ansi.h"
#include "Convert.h"
#include "Utf8.h"

#include <array>

namespace ansi {
namespace {

// The code page's characters for 0x80 to 0x9F; the rest are Latin-1.
constexpr std::array<char16_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One UTF-16 character (a surrogate pair counted whole) from text[i].
char32_t NextCode(std::wstring_view text, std::size_t& i, bool& lone) {
  // Moves i past the one or two units it reads, so the callers' loops have no increment of their
  // own; i must be below text.size() on entry.
  const auto c = static_cast<char16_t>(text[i++]);
  lone = false;
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
    const auto d = static_cast<char16_t>(text[i]);
    if (d >= 0xDC00 && d <= 0xDFFF) {
      ++i;
      // For 0xD83D 0xDE00, 0x3D << 10 is 0xF400; with 0x200 and 0x10000 added, that makes 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (d - 0xDC00);
    }
  }
  lone = c >= 0xD800 && c <= 0xDFFF;
  return c;
}

// Trailing bytes carry six bits apiece: 0xE9 becomes 0xC3 (0xC0 | 3), then 0xA9 (0x80 | 0x29). A
// lone surrogate has to be replaced before the call, as the three-byte branch would encode it like
// a character.
void AppendUtf8(AnsiString& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

} // namespace

wchar_t ToChar(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? static_cast<wchar_t>(High[byte - 0x80])
                                     : static_cast<wchar_t>(byte);
}

char FromChar(char32_t code) {
  // 0x80 to 0x9F must go through the table: 0x81 is found at index 1 and gives byte 0x81, but 0x80
  // is not there and gives '?'.
  if (code < 0x80 || (code >= 0xA0 && code < 0x100))
    return static_cast<char>(code);
  for (std::size_t i = 0; i < High.size(); ++i)
    if (High[i] == code)
      return static_cast<char>(0x80 + i);
  return '?';
}

void AppendWide(std::wstring& out, char32_t code) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<wchar_t>(code);
  }
}

std::wstring ToWide(std::string_view bytes, TTextEncoding encoding) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (encoding == teUtf8 && b >= 0x80) {
      const richedit::Utf8Char c = richedit::DecodeUtf8(bytes, i);
      // With length 0 only this one byte is taken as Windows-1252, and decoding is tried again
      // from the next.
      if (c.length > 0) {
        AppendWide(out, c.code);
        i += c.length;
        continue;
      }
    }
    out += ToChar(b);
    ++i;
  }
  return out;
}

AnsiString FromWide(std::wstring_view text, TTextEncoding encoding) {
  AnsiString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool lone = false;
    const char32_t code = NextCode(text, i, lone);
    if (encoding == teUtf8)
      AppendUtf8(out, lone ? 0xFFFD : code);
    else
      out += FromChar(code);
  }
  return out;
}

bool Representable(std::wstring_view text, TTextEncoding encoding) {
  for (std::size_t i = 0; i < text.size();) {
    bool lone = false;
    const char32_t code = NextCode(text, i, lone);
    if (lone)
      return false;
    // A '?' that comes back means failure only if the text did not hold a '?' there itself.
    if (encoding == teWindows1252 && FromChar(code) == '?' && code != '?')
      return false;
  }
  if (encoding == teUtf8) {
    // Bytes that form no sequence read back as their Windows-1252
    // characters, so only what reads back the same is representable.
    return ToWide(FromWide(text, teUtf8), teUtf8) == text;
  }
  return true;
}

} // namespace ansi

AnsiString SystemToAnsi(const std::string& S) {
  // The system's strings (the command line) come in UTF-8, read from its
  // UTF-16 form.
  return ansi::FromWide(ansi::ToWide(S, teUtf8));
}
