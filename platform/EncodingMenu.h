#pragma once
// The "Encodage" entry that the input line and the transcript both put in
// their context menus: Windows-1252 or UTF-8, the current one checked.

#include "Types.h"

#include <functional>

class QMenu;

namespace encoding {

void AddEncodingMenu(QMenu& menu, TTextEncoding current,
                     const std::function<void(TTextEncoding)>& choose);

} // namespace encoding
