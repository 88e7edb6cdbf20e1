/*
 * Builds the transcript's context menu from a snapshot of the view's state and ties each entry to
 * a callback. What is enabled or ticked is settled while the menu is built; the click callbacks
 * run later, after the function has returned.
 */
#include "RichEditMenu.h"

#include "EncodingMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace richedit {

void PopupContextMenu(QWidget* owner, QPoint globalPos, const MenuState& state, MenuActions actions,
                      const std::vector<MenuEntry>& entries) {
  // On the heap because popup() does not wait for the menu to close.
  auto* menu = new QMenu(owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto add = [menu](const QString& text, bool enabled, std::function<void()> action) {
    QAction* entry = menu->addAction(text);
    entry->setEnabled(enabled);
    // The connection owns the moved callback and ends with the menu.
    QObject::connect(entry, &QAction::triggered, menu, std::move(action));
    return entry;
  };
  add(QStringLiteral("Couper"), state.selected && !state.readOnly, std::move(actions.cut));
  add(QStringLiteral("Copier"), state.selected, std::move(actions.copy));
  add(QStringLiteral("Coller"), state.canPaste, std::move(actions.paste));
  add(QStringLiteral("Supprimer"), state.selected && !state.readOnly, std::move(actions.erase));
  menu->addSeparator();
  add(QStringLiteral("Tout s\u00e9lectionner"), state.anyText, std::move(actions.selectAll));
  menu->addSeparator();
  QAction* save =
      add(QStringLiteral("Enregistrer la transcription\u2026"), true, std::move(actions.save));
  save->setShortcut(QKeySequence::Save);
  save->setShortcutContext(Qt::WidgetShortcut); // shown only: the view's own shortcut answers
  add(QStringLiteral("Effacer la transcription"), state.anyLine, std::move(actions.clear));
  menu->addSeparator();
  encoding::AddEncodingMenu(*menu, state.encoding, actions.encoding);
  if (!entries.empty())
    menu->addSeparator();
  for (const MenuEntry& entry : entries) {
    QAction* action = add(entry.caption, true, entry.onClick);
    // An entry without a checked function gets no tick box, and the && below then keeps the empty
    // function from being called, which would throw.
    action->setCheckable(static_cast<bool>(entry.checked));
    action->setChecked(entry.checked && entry.checked());
  }
  menu->popup(globalPos);
}

} // namespace richedit
