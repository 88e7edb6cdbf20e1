#pragma once
// The "Encodage" entry that the input line and the transcript both put in
// their context menus: Windows-1252 or UTF-8, the current one checked.

#include "Types.h"

struct HMENU__;

namespace encoding {

// Menu commands of the entry's choices.
inline constexpr unsigned FirstCommand = 0x7E00;

// Appends the submenu to menu; a command the menu returns is one of its
// choices when Chosen says so.
void AddEncodingMenu(HMENU__* menu, TTextEncoding current);
bool Chosen(unsigned command, TTextEncoding& encoding);

} // namespace encoding
