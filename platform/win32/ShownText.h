#pragma once
// The transcript's bytes as the system's text, the way a copy carries them:
// a tab stays a tab, any other control byte is its control picture (a
// screen reader can name it, a NUL would end the text), a byte is its
// Windows-1252 character, and read as UTF-8 a valid sequence is its
// character. The clipboard and the accessibility interface both read here.

#include "RichEditStore.h"
#include "Types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace shown {

// The control picture of a control byte (Delete's for 127).
wchar_t ControlPicture(unsigned char b);
// A byte that shows as its picture: below space (a tab excepted), and Delete.
bool IsControlByte(unsigned char b);

// Appends the character that starts at bytes[i]; returns where the next one
// starts.
std::size_t Append(std::wstring& out, std::string_view bytes, std::size_t i,
                   TTextEncoding encoding);
// Positions [from, to) of the store (clamped), lines joined by CR LF.
std::wstring Text(const richedit::Store& store, std::int64_t from, std::int64_t to,
                  TTextEncoding encoding);

} // namespace shown
