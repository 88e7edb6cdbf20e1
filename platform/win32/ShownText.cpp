/*
 * Converts a stretch of the store to wide text: Text clamps the range and walks its lines, while
 * Append converts one character and returns the index to continue from.
 */
#include "ShownText.h"

#include "Ansi.h"
#include "Utf8.h"

#include <algorithm>

namespace shown {

wchar_t ControlPicture(unsigned char b) {
  return static_cast<wchar_t>(b == 127 ? 0x2421 : 0x2400 + b);
}

bool IsControlByte(unsigned char b) {
  return (b < 32 && b != '\t') || b == 127;
}

std::size_t Append(std::wstring& out, std::string_view bytes, std::size_t i,
                   TTextEncoding encoding) {
  const auto b = static_cast<unsigned char>(bytes[i]);
  // A high byte that starts no valid sequence falls through and is shown alone.
  if (encoding == teUtf8 && b >= 0x80) {
    const auto c = richedit::DecodeUtf8(bytes, i);
    if (c.length > 0) {
      ansi::AppendWide(out, c.code);
      return i + c.length;
    }
  }
  out += IsControlByte(b) ? ControlPicture(b) : ansi::ToChar(b);
  return i + 1;
}

std::wstring Text(const richedit::Store& store, std::int64_t from, std::int64_t to,
                  TTextEncoding encoding) {
  std::wstring out;
  const std::int64_t length = store.Length();
  from = std::clamp<std::int64_t>(from, 0, length);
  // The lower bound is the clamped from, so 8 to 3 becomes the empty range 8 to 8.
  to = std::clamp<std::int64_t>(to, from, length);
  store.ForEachLineIn(
      from, to,
      [&](std::int64_t, std::string_view bytes, std::size_t start, std::size_t end, bool last) {
        // Append sees bytes beyond end, so a sequence begun before it is kept whole.
        for (std::size_t i = start; i < end;)
          i = Append(out, bytes, i, encoding);
        if (!last)
          out += L"\r\n";
      });
  return out;
}

} // namespace shown
