#pragma once
// The base of every component: an owner that destroys what it owns, a name, and a state
// telling whether the component is being loaded, destroyed or edited in a designer.
// "Loading from a stored form" is code that sets properties between BeginLoading() and
// EndLoading(); EndLoading() tells each component (the owner and all it owns) Loaded().

#include <string>
#include <vector>

namespace lork {

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csDestroying = 1u << 1,
  csDesigning = 1u << 2,
};

class TComponent {
public:
  explicit TComponent(TComponent* aOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& aName) { FName = aName; }

  unsigned ComponentState() const { return FComponentState; }
  bool Loading() const { return (FComponentState & csLoading) != 0; }
  bool Destroying() const { return (FComponentState & csDestroying) != 0; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  void SetDesigning(bool aValue);

  // Marks this component and everything it owns as being loaded.
  void BeginLoading();
  // Clears the loading state and calls Loaded() on each owned component, then on this one.
  void EndLoading();

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int aIndex) const { return FComponents.at(aIndex); }
  TComponent* FindComponent(const std::string& aName) const;

protected:
  // Called once loading has finished; descendants call the inherited version first.
  virtual void Loaded();
  // Puts the component into the destroying state; destructors of descendants that must
  // release resources through virtual hooks call it before doing so.
  void MarkDestroying() { FComponentState |= csDestroying; }

private:
  void InsertComponent(TComponent* aComponent);
  void RemoveComponent(TComponent* aComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  unsigned FComponentState = 0;
  std::vector<TComponent*> FComponents;
};

} // namespace lork
