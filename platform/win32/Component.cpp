#include "Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner)
    FOwner->FOwned.push_back(this);
}

TComponent::~TComponent() {
  FAlive.reset();
  DestroyOwned();
  if (FOwner) {
    auto& siblings = FOwner->FOwned;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::DestroyOwned() {
  // The last made goes first, as a child goes before the strip it sits in.
  while (!FOwned.empty()) {
    TComponent* last = FOwned.back();
    FOwned.pop_back();
    last->FOwner = nullptr;
    delete last;
  }
}
