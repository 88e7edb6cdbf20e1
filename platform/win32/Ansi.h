#pragma once
// Conversion between the program's byte strings and the system's UTF-16
// text. Windows-1252 is one byte a character, through a table of its own:
// every byte survives a round trip (the five bytes the code page leaves
// unassigned map to the C1 control characters of the same value), and a
// character the code page cannot hold becomes "?". Read as UTF-8, each valid
// sequence is its character and every byte that belongs to none is its
// Windows-1252 character, so that nothing is hidden or lost; text goes to
// UTF-8 whole (a lone surrogate as the replacement character).

#include "Types.h"

#include <string>
#include <string_view>

namespace ansi {

// The character a byte stands for in Windows-1252.
wchar_t ToChar(unsigned char byte);
// The byte for a character, or '?' when the code page has none.
char FromChar(char32_t codePoint);

std::wstring ToWide(std::string_view bytes, TTextEncoding encoding = teWindows1252);
AnsiString FromWide(std::wstring_view text, TTextEncoding encoding = teWindows1252);
// True when text reads back as the same text from its bytes.
bool Representable(std::wstring_view text, TTextEncoding encoding = teWindows1252);

// Appends the UTF-16 form of a character.
void AppendWide(std::wstring& out, char32_t code);

} // namespace ansi
