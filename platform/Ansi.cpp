/*
 * Turns byte strings into Qt text and back, as Windows-1252 or UTF-8. One lazily built pair of
 * tables serves the code page: an array indexed by byte for decoding, a hash map keyed by code
 * point for encoding. The overloads that take an encoding hand Windows-1252 to the plain ones, and
 * for UTF-8 decode or encode in place here. Both encoders walk the text through one helper, so
 * they agree on surrogates.
 */
#include "Ansi.h"

#include "Convert.h"

#include "Utf8.h"

#include <QList>
#include <QStringDecoder>

#include <array>
#include <unordered_map>

namespace ansi {
namespace {

struct Tables {
  std::array<QChar, 256> toChar{};
  std::unordered_map<char32_t, char> fromChar;

  Tables() {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
      all[i] = static_cast<char>(i);
    QStringDecoder decoder("windows-1252");
    QString decoded;
    if (decoder.isValid())
      decoded = decoder.decode(all);
    for (int i = 0; i < 256; ++i) {
      // Without the codec (or for a byte it cannot decode) fall back to the
      // Latin-1 character of the same value, which keeps the round trip whole.
      QChar c(static_cast<char16_t>(i));
      // Index i pairs with byte i only if decoding gave exactly one character a byte, hence the
      // size test.
      if (decoded.size() == 256 && decoded.at(i) != QChar::ReplacementCharacter)
        c = decoded.at(i);
      toChar[static_cast<std::size_t>(i)] = c;
      // emplace keeps the first entry, so if two bytes shared a character the lower byte would
      // win.
      fromChar.emplace(c.unicode(), static_cast<char>(i));
    }
  }
};

const Tables& tables() {
  // Built on first use, under the language's guarantee of a single initialisation, and only read
  // afterwards.
  static const Tables t;
  return t;
}

} // namespace

QChar ToChar(unsigned char byte) {
  return tables().toChar[byte];
}

QString ToQString(std::string_view bytes) {
  const auto& t = tables();
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* d = out.data();
  for (const char b : bytes)
    *d++ = t.toChar[static_cast<unsigned char>(b)];
  return out;
}

char FromChar(char32_t codePoint) {
  const auto& t = tables();
  const auto it = t.fromChar.find(codePoint);
  // A real "?" gives the same result, so Representable looks in the map itself.
  return it == t.fromChar.end() ? '?' : it->second;
}

namespace {

// Walks the code points of text as toUcs4() gives them (a lone surrogate as
// the replacement character) without making that copy of four bytes each.
template <class Each> void ForEachCodePoint(const QString& text, Each&& each) {
  const QChar* p = text.constData();
  const QChar* const end = p + text.size();
  while (p != end) {
    const char16_t u = p->unicode();
    ++p;
    if (u < 0xD800 || u > 0xDFFF) {
      each(char32_t{u});
    } else if (u <= 0xDBFF && p != end && p->isLowSurrogate()) {
      // D83D then DE00 arrives as the single code point 1F600; the second unit is skipped below.
      each(QChar::surrogateToUcs4(u, p->unicode()));
      ++p;
    } else {
      each(char32_t{0xFFFD});
    }
  }
}

} // namespace

AnsiString FromQString(const QString& text) {
  // At most one byte a UTF-16 unit: written in place, cut to size at the end.
  AnsiString out(static_cast<std::size_t>(text.size()), '\0');
  char* d = out.data();
  ForEachCodePoint(text, [&d](char32_t cp) {
    *d++ = cp < 0x80 ? static_cast<char>(cp) : FromChar(cp);
  });
  // A surrogate pair takes two units but writes one byte, so the buffer can end up longer than
  // what was written.
  out.resize(static_cast<std::size_t>(d - out.data()));
  return out;
}

bool Representable(const QString& text) {
  const auto& t = tables();
  for (const char32_t cp : text.toUcs4())
    if (!t.fromChar.contains(cp))
      return false;
  return true;
}

QString ToQString(std::string_view bytes, TTextEncoding encoding) {
  if (encoding == teWindows1252)
    return ToQString(bytes);
  const auto& t = tables();
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Length 0 means no valid sequence starts here; only this byte is then consumed, and the next
    // gets its own try.
    const richedit::Utf8Char c =
        b < 0x80 ? richedit::Utf8Char{b, 1} : richedit::DecodeUtf8(bytes, i);
    if (c.length == 0) {
      out += t.toChar[b];
      ++i;
      continue;
    }
    const char32_t code = c.code;
    out += QString::fromUcs4(&code, 1);
    i += c.length;
  }
  return out;
}

AnsiString FromQString(const QString& text, TTextEncoding encoding) {
  if (encoding == teWindows1252)
    return FromQString(text);
  AnsiString out;
  // Only a first guess: any character from 0x80 up makes the string outgrow it.
  out.reserve(static_cast<std::size_t>(text.size()));
  ForEachCodePoint(text, [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // E9 becomes C3 A9: the top bits give 3, the low six 29.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // 1F600 becomes F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  });
  return out;
}

bool Representable(const QString& text, TTextEncoding encoding) {
  return encoding == teUtf8 || Representable(text);
}

} // namespace ansi

AnsiString SystemToAnsi(const std::string& S) {
  // The size is passed so that a NUL inside S does not end the text.
  return ansi::FromQString(QString::fromLocal8Bit(S.data(), static_cast<qsizetype>(S.size())));
}
