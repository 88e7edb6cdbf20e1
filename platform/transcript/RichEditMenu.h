#pragma once
// The transcript's context menu: Couper, Copier, Coller, Supprimer, Tout
// sélectionner, Enregistrer la transcription…, Effacer la transcription and
// the "Encodage" entry, each enabled as the view's state allows. The menu
// only asks: every entry calls back into the view.

#include "Types.h"

#include <QPoint>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace richedit {

struct MenuState {
  bool selected = false;
  bool readOnly = false;
  bool canPaste = false; // the clipboard holds text and a paste has somewhere to go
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

// An entry below the view's own; checkable ones show checked as asked.
struct ExtraEntry {
  std::string caption; // Windows-1252
  bool checkable = false;
  bool checked = false;
  std::function<void()> action;
};

// Opens the menu at globalPos; it deletes itself once closed.
void PopupContextMenu(QWidget* owner, QPoint globalPos, const MenuState& state,
                      MenuActions actions, std::vector<ExtraEntry> extra = {});

} // namespace richedit
