#pragma once
// Reading stored bytes as UTF-8 for display: which bytes form a character,
// and how many cells that character takes in a row of fixed-pitch cells.
// Bytes that form no valid sequence are not an error: the view shows each of
// them as its Windows-1252 character, so nothing is hidden or lost.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace richedit {

struct Utf8Char {
  char32_t code = 0;
  unsigned length = 0; // 0: no valid sequence starts here
};

// The character the sequence starting at bytes[i] encodes. A stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF and
// a sequence cut short (by the end of the bytes or by a byte that does not
// continue it) are no sequence.
inline Utf8Char DecodeUtf8(std::string_view bytes, std::size_t i) {
  const auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80)
    return {b0, 1};
  unsigned length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (bytes.size() - i < length)
    return {};
  for (unsigned k = 1; k < length; ++k) {
    const unsigned char b = at(i + k);
    if ((b & 0xC0) != 0x80)
      return {};
    code = (code << 6) | (b & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {};
  return {code, length};
}

// Two for the East Asian wide and fullwidth characters, one for the rest.
int CharCells(char32_t code);

// How the view reads the stored bytes.
enum class Decoding : std::uint8_t { Windows1252, Utf8 };

// The length of the character that starts at bytes[i] as the view reads it:
// one byte, or a whole valid UTF-8 sequence.
inline std::size_t CharLength(std::string_view bytes, std::size_t i, Decoding decoding) {
  if (decoding == Decoding::Windows1252 || static_cast<unsigned char>(bytes[i]) < 0x80)
    return 1;
  const unsigned n = DecodeUtf8(bytes, i).length;
  return n == 0 ? 1 : n;
}

// How many characters the bytes [0, end) read as UTF-8 hold; a sequence cut
// by end counts as one character.
inline std::size_t Utf8Chars(std::string_view bytes, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < end; ++n)
    i += CharLength(bytes, i, Decoding::Utf8);
  return n;
}

} // namespace richedit
