/*
 * Keeps alignment and tab order as dynamic Qt properties on the widgets themselves, and works out
 * geometry and the focus chain from them on request. RealignChildren cuts strips off one free
 * rectangle; SetTabOrderOf stores a number, then rebuilds the chain of the whole window.
 * SetAlignOf only stores, so its caller has to realign the parent.
 */
#include "Control.h"

#include <QVariant>

#include <algorithm>
#include <vector>

namespace control {
namespace {
constexpr const char* alignProperty = "lantrelAlign";
constexpr const char* tabOrderProperty = "lantrelTabOrder";
} // namespace

TAlign AlignOf(const QWidget* widget) {
  const QVariant v = widget->property(alignProperty);
  // A widget never given an alignment has no such property and keeps its own geometry.
  return v.isValid() ? static_cast<TAlign>(v.toInt()) : alNone;
}

void SetAlignOf(QWidget* widget, TAlign align) {
  widget->setProperty(alignProperty, static_cast<int>(align));
}

void RealignChildren(TOwner* parent) {
  QRect free = parent->contentsRect();
  std::vector<QWidget*> client;
  // Strips take their edge in creation order; the client area gets the rest.
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // A hidden strip takes no room.
    if (!w || w->isWindow() || w->isHidden())
      continue;
    switch (AlignOf(w)) {
    case alTop:
      w->setGeometry(free.left(), free.top(), free.width(), w->height());
      free.setTop(free.top() + w->height());
      break;
    case alBottom:
      // QRect's bottom is its last row, hence the + 1: with rows 0 to 99 free, a strip 20 high
      // starts at 80 and leaves 0 to 79.
      w->setGeometry(free.left(), free.bottom() + 1 - w->height(), free.width(), w->height());
      free.setBottom(free.bottom() - w->height());
      break;
    case alLeft:
      w->setGeometry(free.left(), free.top(), w->width(), free.height());
      free.setLeft(free.left() + w->width());
      break;
    case alRight:
      w->setGeometry(free.right() + 1 - w->width(), free.top(), w->width(), free.height());
      free.setRight(free.right() - w->width());
      break;
    case alClient:
      client.push_back(w);
      break;
    case alNone:
      break;
    }
  }
  // Placed last, since a strip created after a client widget still narrows the area. Several
  // client widgets get the same rectangle, and strips that overfill the parent leave size 0, not a
  // negative one.
  for (QWidget* w : client)
    w->setGeometry(free.left(), free.top(), std::max(0, free.width()), std::max(0, free.height()));
}

void SetTabOrderOf(QWidget* widget, int order) {
  widget->setProperty(tabOrderProperty, order);
  if (auto* p = widget->parentWidget())
    ApplyTabOrder(p->window());
}

void ApplyTabOrder(TOwner* window) {
  // Depth-first through the tree, siblings sorted by their TabOrder, so that
  // a panel's controls come in the panel's place.
  std::vector<QWidget*> chain;
  auto walk = [&chain](auto&& self, QWidget* parent) -> void {
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
        kids.push_back(w);
    // Equal orders, and unset ones, which read as 0, keep their order among the children.
    std::stable_sort(kids.begin(), kids.end(), [](QWidget* a, QWidget* b) {
      return a->property(tabOrderProperty).toInt() < b->property(tabOrderProperty).toInt();
    });
    for (QWidget* w : kids) {
      if (w->focusPolicy() & Qt::TabFocus)
        chain.push_back(w);
      self(self, w);
    }
  };
  walk(walk, window);
  for (std::size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1], chain[i]);
}

} // namespace control
