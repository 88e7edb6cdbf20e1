#pragma once
// What every component shares, visible or not: an owner that destroys it
// with itself (the last made first), and a token that tells a call queued
// for it whether it still exists.

#include "Types.h"

#include <memory>
#include <vector>

class TComponent {
public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  LANTREL_NO_COPY(TComponent);

  TComponent* Owner() const { return FOwner; }
  // Expires when the component is destroyed.
  std::weak_ptr<void> Alive() const { return FAlive; }

protected:
  // Destroys what this component owns, now rather than after the derived
  // parts are gone (a window destroys its controls while it is still whole).
  void DestroyOwned();

private:
  TComponent* FOwner;
  std::vector<TComponent*> FOwned;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
