#pragma once
// The component layer's vocabulary that names no toolkit: colours, shift
// states, virtual keys, encodings and the find outcomes. Both
// implementations of the layer (Qt's in this folder, Win32's in win32/)
// give it to the program through their Types.h.

#include "TextTypes.h"

#include <cstdint>

using Word = std::uint16_t;

// A rectangle in pixels: Left and Top inside it, Right and Bottom just past
// it, so that Right - Left is its width.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;

// Modifier keys held during a key event.
enum TShiftFlag : unsigned { ssShift = 1u, ssAlt = 2u, ssCtrl = 4u };
using TShiftState = unsigned;

// Virtual key codes the controls look at: the system's own codes on
// Windows, where its headers, when included first, define them already.
#ifndef VK_BACK
inline constexpr Word VK_BACK = 8;
inline constexpr Word VK_TAB = 9;
inline constexpr Word VK_RETURN = 13;
inline constexpr Word VK_ESCAPE = 27;
inline constexpr Word VK_PRIOR = 33;
inline constexpr Word VK_NEXT = 34;
inline constexpr Word VK_END = 35;
inline constexpr Word VK_HOME = 36;
inline constexpr Word VK_LEFT = 37;
inline constexpr Word VK_UP = 38;
inline constexpr Word VK_RIGHT = 39;
inline constexpr Word VK_DOWN = 40;
inline constexpr Word VK_DELETE = 46;
#endif

// How text is read from bytes and turned into bytes: Windows-1252, one byte a
// character, or UTF-8.
enum TTextEncoding { teWindows1252, teUtf8 };

// Where a search goes from the current match: staying on it while the text
// searched for is still being typed, or on to the next or the previous one.
enum TFindDirection { fdHere, fdNext, fdPrevious };
// How a search ended (or that it is still going through a long transcript).
enum TFindOutcome { foFound, foWrappedToTop, foWrappedToBottom, foNotFound, foSearching };
