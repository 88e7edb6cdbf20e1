#pragma once
// The system's forms of the layer's colours and fonts, for the layer's own
// files (they include Win.h first).

#include "Win.h"

#include "Graphics.h"

namespace graphics {

// $00BBGGRR is the system's own colour value; a value with the top bit set
// names a system colour by its index.
COLORREF ToColorRef(TColor color);
// A font for a window on a monitor of dpi dots an inch; the caller deletes it.
HFONT CreateFontFor(const TFont& font, int dpi);

} // namespace graphics
