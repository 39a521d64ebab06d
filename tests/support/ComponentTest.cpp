/*
 * Tests TComponent ownership and loading state. A component made with an owner joins that owner's
 * list. Deleting the owner destroys its parts from the last created to the first, each with its
 * own parts. A part deleted on its own leaves its owner's list. BeginLoading and EndLoading mark
 * and clear a loading state over the whole tree, and EndLoading runs the Loaded hooks. TProbe
 * writes each event to a shared journal so the tests can check the order.
 */
#include "support/Component.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lork;

namespace {

// Records its life in a shared journal.
class TProbe : public TComponent {
public:
  // The name is set only after the base constructor, which has already joined the owner's list.
  TProbe(TComponent* aOwner, std::string aName, std::vector<std::string>& aJournal)
      : TComponent(aOwner), FJournal(aJournal) {
    SetName(std::move(aName));
  }
  ~TProbe() override {
    // Tells apart a part destroyed by its owner's teardown from one deleted on its own, using the
    // owner's Destroying state.
    FJournal.push_back("destroy " + Name() + (Owner() && Owner()->Destroying() ? " (owner destroying)" : ""));
  }
  // Starts true, so only a run of Loaded can make it false.
  bool LoadingSeenInLoaded = true;

protected:
  void Loaded() override {
    TComponent::Loaded();
    // Records whether the loading flag was already clear when the hook ran.
    LoadingSeenInLoaded = Loading();
    FJournal.push_back("loaded " + Name());
  }

private:
  std::vector<std::string>& FJournal;
};

// The owner's own destructor body runs first, then b before a. a1 goes while a is destroyed, and
// at that time a reports Destroying too. FindComponent ignores case and looks only at direct
// parts.
TEST(ComponentTest, OwnerDestroysWhatItOwnsLastCreatedFirst) {
  std::vector<std::string> journal;
  auto* owner = new TProbe(nullptr, "owner", journal);
  auto* a = new TProbe(owner, "a", journal);
  new TProbe(owner, "b", journal);
  new TProbe(a, "a1", journal);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner);
  EXPECT_EQ(owner->FindComponent("B")->Name(), "b");
  EXPECT_EQ(owner->FindComponent("a1"), nullptr); // only direct parts
  EXPECT_EQ(owner->FindComponent("none"), nullptr);
  delete owner;
  EXPECT_EQ(journal, (std::vector<std::string>{"destroy owner", "destroy b (owner destroying)",
                                               "destroy a (owner destroying)", "destroy a1 (owner destroying)"}));
}

// After a is deleted, b moves to position 0, and index 1 throws std::out_of_range.
TEST(ComponentTest, DestroyedPartLeavesItsOwner) {
  std::vector<std::string> journal;
  TProbe owner(nullptr, "owner", journal);
  auto* a = new TProbe(&owner, "a", journal);
  new TProbe(&owner, "b", journal);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0)->Name(), "b");
  EXPECT_EQ(owner.FindComponent("a"), nullptr);
  EXPECT_THROW(owner.Components(1), std::out_of_range);
}

// BeginLoading marks every level of the tree. EndLoading clears the flag before any Loaded hook
// runs and calls the hooks deepest first: sub, part, then form.
TEST(ComponentTest, LoadingStateAndLoadedOrder) {
  std::vector<std::string> journal;
  TProbe form(nullptr, "form", journal);
  auto* part = new TProbe(&form, "part", journal);
  auto* sub = new TProbe(part, "sub", journal);
  form.BeginLoading();
  EXPECT_TRUE(form.Loading());
  EXPECT_TRUE(part->Loading());
  EXPECT_TRUE(sub->Loading());
  EXPECT_FALSE(form.Destroying());
  form.EndLoading();
  EXPECT_FALSE(form.Loading());
  EXPECT_FALSE(sub->Loading());
  EXPECT_EQ(journal, (std::vector<std::string>{"loaded sub", "loaded part", "loaded form"}));
  EXPECT_FALSE(form.LoadingSeenInLoaded);
  EXPECT_FALSE(sub->LoadingSeenInLoaded);
}

// SetDesigning sets and clears the csDesigning bit, and that bit is the whole of ComponentState
// here.
TEST(ComponentTest, DesigningFlag) {
  std::vector<std::string> journal;
  TProbe c(nullptr, "c", journal);
  EXPECT_FALSE(c.Designing());
  c.SetDesigning(true);
  EXPECT_TRUE(c.Designing());
  EXPECT_EQ(c.ComponentState(), static_cast<unsigned>(csDesigning));
  c.SetDesigning(false);
  EXPECT_EQ(c.ComponentState(), 0u);
}

} // namespace
