/*
 * Gives each encoding the command FirstCommand plus its enum value, so Chosen gets the encoding
 * back from a menu result by subtraction.
 */
#include "Win.h"

#include "EncodingMenu.h"

namespace encoding {

void AddEncodingMenu(HMENU menu, TTextEncoding current) {
  HMENU sub = ::CreatePopupMenu();
  const std::pair<TTextEncoding, const wchar_t*> choices[] = {
      {teWindows1252, L"Windows-1252"},
      {teUtf8, L"UTF-8"},
  };
  for (const auto& [value, label] : choices)
    ::AppendMenuW(sub, MF_STRING | (value == current ? MF_CHECKED : 0), FirstCommand + value,
                  label);
  ::CheckMenuRadioItem(sub, FirstCommand, FirstCommand + teUtf8, FirstCommand + current,
                       MF_BYCOMMAND);
  ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Encodage");
}

// Writes encoding only when it returns true; any other command, 0 for a dismissed menu included,
// leaves the caller's value as it was.
bool Chosen(unsigned command, TTextEncoding& encoding) {
  if (command != FirstCommand + teWindows1252 && command != FirstCommand + teUtf8)
    return false;
  encoding = static_cast<TTextEncoding>(command - FirstCommand);
  return true;
}

} // namespace encoding
