#pragma once
// Conversion between the program's Windows-1252 byte strings and Qt text.
// Windows-1252 is one byte a character, so both directions go through a
// 256-entry table built once from Qt's own "windows-1252" codec. Every byte
// survives a round trip (the five bytes the code page leaves unassigned map to
// the C1 control characters of the same value); a character the code page
// cannot hold becomes "?".

#include "Types.h"

#include <QChar>
#include <QString>
#include <string_view>

namespace ansi {

// The character a byte stands for.
QChar ToChar(unsigned char byte);
QString ToQString(std::string_view bytes);
// The byte for a character, or '?' when the code page has none.
char FromChar(char32_t codePoint);
AnsiString FromQString(const QString& text);
// True when every character of text has a byte of its own.
bool Representable(const QString& text);

// The same in either encoding. Read as UTF-8, each valid sequence is its
// character and every byte that belongs to none is its Windows-1252
// character, so that nothing is hidden or lost; text goes to UTF-8 whole
// (a lone surrogate, which no encoding holds, as the replacement character).
QString ToQString(std::string_view bytes, TTextEncoding encoding);
AnsiString FromQString(const QString& text, TTextEncoding encoding);
bool Representable(const QString& text, TTextEncoding encoding);

} // namespace ansi
