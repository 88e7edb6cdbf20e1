#pragma once
// Colours and fonts as the form description gives them.

#include "Types.h"

// The character sets a form description names, with the system's values.
// Where the system's headers come first they define the same names already.
enum TFontCharset { charsetAnsi = 0, charsetDefault = 1 };
#ifndef DEFAULT_CHARSET
inline constexpr TFontCharset ANSI_CHARSET = charsetAnsi;
inline constexpr TFontCharset DEFAULT_CHARSET = charsetDefault;
#endif

// A font as the form description states it. A negative height is the
// character height in pixels (at 96 dots an inch; scaled to the monitor's);
// the name may be a font this system shows only in its own way ("Fixedsys",
// "MS Sans Serif"): a fixed-pitch name is the system's fixed-pitch font at
// that pixel height, any other the system's message font.
struct TFont {
  AnsiString Name;
  int Height = -11;
  TFontCharset Charset = charsetDefault;
  TColor Color = clWindowText;
};

namespace graphics {

// True for a font name that stands for a fixed-pitch font.
bool IsFixedPitchName(const AnsiString& name);

} // namespace graphics
