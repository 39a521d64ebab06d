/*
 * Ownership tree for components. Giving an owner at construction links the new component into that
 * owner's list, and destroying an owner deletes its list from the back. Loading state is pushed
 * down by BeginLoading, and EndLoading clears it and calls Loaded on the children before their
 * owner.
 */
#include "support/Component.h"

#include <algorithm>

#include "support/SysUtils.h"

namespace lork {

TComponent::TComponent(TComponent* aOwner) {
  if (aOwner) aOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  MarkDestroying();
  // Owned components are destroyed last-created first; each removes itself from the list.
  while (!FComponents.empty()) {
    // Nothing is popped here: each child's destructor calls RemoveComponent on this owner, which
    // shrinks the list and ends the loop.
    TComponent* c = FComponents.back();
    delete c;
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* c) {
  c->FOwner = this;
  FComponents.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it != FComponents.end()) FComponents.erase(it);
  c->FOwner = nullptr;
}

TComponent* TComponent::FindComponent(const std::string& aName) const {
  for (TComponent* c : FComponents)
    if (SameText(c->Name(), aName)) return c;
  return nullptr;
}

void TComponent::SetDesigning(bool v) {
  if (v) FComponentState |= csDesigning;
  else FComponentState &= ~static_cast<unsigned>(csDesigning);
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* c : FComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
  FComponentState &= ~static_cast<unsigned>(csLoading);
  // Loaded of owned components first: a component's Loaded may rely on its parts.
  std::vector<TComponent*> parts = FComponents;
  for (TComponent* c : parts) c->EndLoading();
  Loaded();
}

void TComponent::Loaded() {}

} // namespace lork
