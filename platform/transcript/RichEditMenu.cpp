#include "RichEditMenu.h"

#include "Ansi.h"
#include "EncodingMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace richedit {

void PopupContextMenu(QWidget* owner, QPoint globalPos, const MenuState& state,
                      MenuActions actions, std::vector<ExtraEntry> extra) {
  auto* menu = new QMenu(owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto add = [menu](const QString& text, bool enabled, std::function<void()> action) {
    QAction* entry = menu->addAction(text);
    entry->setEnabled(enabled);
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
  if (!extra.empty())
    menu->addSeparator();
  for (ExtraEntry& entry : extra) {
    QAction* action = add(ansi::ToQString(entry.caption), true, std::move(entry.action));
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
  }
  menu->popup(globalPos);
}

} // namespace richedit
