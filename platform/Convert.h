#pragma once
// The standard conversions the program relies on. They need no toolkit:
// both implementations of the layer build this one file.

#include "TextTypes.h"

#include <string>

// Decimal with an optional sign (-2147483648 to 2147483647, leading zeros
// allowed), or hexadecimal after "$", "x", "X", "0x" or "0X" with no sign and
// a value that fits in 32 bits, taken as a signed value. Anything else raises
// Exception.
int StrToInt(const AnsiString& S);
// True and the value in value when StrToInt would succeed.
bool TryStrToInt(const AnsiString& S, int& value);
// Upper-cases the letters a to z and leaves every other byte as it is.
AnsiString UpperCase(const AnsiString& S);
// Text from the system (the command line as console::Arguments gives it), in
// the system's encoding for it (the locale's on Linux, UTF-8 on Windows), as
// Windows-1252 ("?" for what the code page cannot hold).
AnsiString SystemToAnsi(const std::string& S);
// A count of bytes as an environment variable gives it: decimal digits only,
// from 1 to the largest size there is. True and the count in count, or false.
bool TryStrToByteCount(const std::string& S, std::size_t& count);
