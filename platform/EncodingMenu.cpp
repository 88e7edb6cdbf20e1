/*
 * Builds a submenu of checkable encoding entries, of which one at a time is checked, and hands the
 * picked one to the caller's callback.
 */
#include "EncodingMenu.h"

#include "Application.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace encoding {

void AddEncodingMenu(QMenu& menu, TTextEncoding current,
                     const std::function<void(TTextEncoding)>& choose) {
  QMenu* sub = menu.addMenu(QStringLiteral("Encodage"));
  auto* group = new QActionGroup(sub);
  group->setExclusive(true);
  const std::pair<TTextEncoding, QString> choices[] = {
      {teWindows1252, QStringLiteral("Windows-1252")},
      {teUtf8, QStringLiteral("UTF-8")},
  };
  for (const auto& [value, label] : choices) {
    QAction* action = sub->addAction(label);
    action->setCheckable(true);
    action->setChecked(value == current);
    group->addAction(action);
    // The lambda keeps its own copies of choose and value: it runs when an entry is picked, after
    // this function and its loop have ended.
    QObject::connect(action, &QAction::triggered, sub, [choose, value = value] {
      TApplication::Guard([&choose, value] { choose(value); });
    });
  }
}

} // namespace encoding
