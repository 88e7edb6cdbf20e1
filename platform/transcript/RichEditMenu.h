#pragma once
// The transcript's context menu: Couper, Copier, Coller, Supprimer, Tout
// sélectionner, Enregistrer la transcription…, Effacer la transcription, the
// "Encodage" entry and below them the owner's own entries, each enabled as
// the view's state allows. The menu only asks: every entry calls back into
// the view.

#include "Types.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace richedit {

struct MenuState {
  bool selected = false;
  bool readOnly = false;
  bool canPaste = false; // the clipboard holds text, and it has somewhere to go
  bool anyText = false;  // something to select
  bool anyLine = false;  // something to clear
  TTextEncoding encoding = teWindows1252;
};

struct MenuActions {
  std::function<void()> cut;
  std::function<void()> copy;
  std::function<void()> paste;
  std::function<void()> erase;
  std::function<void()> selectAll;
  std::function<void()> save;
  std::function<void()> clear;
  std::function<void(TTextEncoding)> encoding;
};

// An entry of the owner's: a tick box when checked is set (asked as the menu
// opens).
struct MenuEntry {
  QString caption;
  std::function<bool()> checked;
  std::function<void()> onClick;
};

// Opens the menu at globalPos; it deletes itself once closed.
void PopupContextMenu(QWidget* owner, QPoint globalPos, const MenuState& state, MenuActions actions,
                      const std::vector<MenuEntry>& entries);

} // namespace richedit
