// The Windows-1252 conversion on any input, read two ways:
//  - as bytes: bytes to text and back is the identity, one character a byte;
//  - as UTF-16 code units (lone surrogates included): any text converts
//    without a fault, one byte a code point, each byte either the character's
//    own or '?' for a character the code page cannot hold.
#include "Ansi.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Expect(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_ansi: %s\n", what);
  std::abort();
}

void CheckBytes(const AnsiString& bytes) {
  const QString text = ansi::ToQString(bytes);
  Expect(text.size() == static_cast<qsizetype>(bytes.size()), "one character a byte");
  for (std::size_t i = 0; i < bytes.size(); ++i)
    Expect(text.at(static_cast<qsizetype>(i)) == ansi::ToChar(static_cast<unsigned char>(bytes[i])),
           "the text holds each byte's character");
  Expect(ansi::FromQString(text) == bytes, "bytes to text and back");
  Expect(ansi::Representable(text), "the text of any bytes is representable");
}

void CheckText(const QString& text) {
  const AnsiString bytes = ansi::FromQString(text);
  const auto codePoints = text.toUcs4();
  Expect(bytes.size() == static_cast<std::size_t>(codePoints.size()), "one byte a code point");
  bool all = true;
  for (qsizetype i = 0; i < codePoints.size(); ++i) {
    const auto cp = static_cast<char32_t>(codePoints.at(i));
    const char b = bytes[static_cast<std::size_t>(i)];
    Expect(b == ansi::FromChar(cp), "the byte is the character's");
    const bool held = ansi::ToChar(static_cast<unsigned char>(b)).unicode() == cp;
    Expect(held || b == '?', "a character without a byte becomes '?'");
    all = all && held;
  }
  Expect(ansi::Representable(text) == all, "representable exactly when every character is held");
  Expect(ansi::FromQString(ansi::ToQString(bytes)) == bytes, "converted text round-trips");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckBytes(AnsiString(reinterpret_cast<const char*>(data), size));
  std::vector<char16_t> units(size / 2);
  if (!units.empty())
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  CheckText(
      QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size())));
  return 0;
}
