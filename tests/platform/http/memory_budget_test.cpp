#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/http/MemoryBudget.h"

using platform::TMemoryBudget;
using THold = TMemoryBudget::THold;

namespace {

// Records the order in which waiting tickets are given their room.
struct Granted {
  std::vector<std::string> order;
  std::function<void()> As(const std::string& name) {
    return [this, name] { order.push_back(name); };
  }
};

}  // namespace

// Two holders that may each come to 60 of 100 take room as they go; a
// step that would leave neither able to reach its need waits, and the
// other finishes meanwhile: neither is stranded halfway.
TEST(MemoryBudget, GrowthNeverStrandsAHolderHalfway) {
  TMemoryBudget budget(100);
  TMemoryBudget::TTicket a, b;
  Granted granted;
  EXPECT_EQ(budget.Hold(a, 10, 60, false, granted.As("a")), THold::Held);
  EXPECT_EQ(budget.Hold(b, 10, 60, false, granted.As("b")), THold::Held);
  EXPECT_EQ(budget.Hold(a, 50, 60, true, granted.As("a")), THold::Held);
  EXPECT_EQ(budget.Hold(b, 40, 60, true, granted.As("b")), THold::Held);
  // 95 of 100 would fit, but then a could not reach 60 nor b 60.
  EXPECT_EQ(budget.Hold(b, 45, 60, true, granted.As("b")), THold::Waiting);
  EXPECT_EQ(b.Held(), 40u);
  EXPECT_EQ(budget.Hold(a, 60, 60, true, granted.As("a")), THold::Held);
  EXPECT_TRUE(granted.order.empty());
  budget.Release(a);
  EXPECT_EQ(granted.order, std::vector<std::string>{"b"});
  EXPECT_EQ(b.Held(), 45u);
  EXPECT_EQ(budget.Hold(b, 60, 60, true, granted.As("b")), THold::Held);
  budget.Release(b);

  // A need beyond the whole budget is never given.
  EXPECT_EQ(budget.Hold(a, 10, 101, false, granted.As("a")), THold::Never);
  EXPECT_EQ(a.Held(), 0u);
}

// A holder that comes to need more than it said waits for it without
// holding up the others, which finish with what is free; then it is given.
TEST(MemoryBudget, ANeedAboveTheOneSaidWaitsWhileTheOthersFinish) {
  TMemoryBudget budget(100);
  TMemoryBudget::TTicket a, b;
  Granted granted;
  EXPECT_EQ(budget.Hold(a, 50, 50, false, granted.As("a")), THold::Held);
  EXPECT_EQ(budget.Hold(b, 10, 40, false, granted.As("b")), THold::Held);
  EXPECT_EQ(budget.Hold(a, 95, 95, true, granted.As("a")), THold::Waiting);
  EXPECT_EQ(budget.Hold(b, 40, 40, true, granted.As("b")), THold::Held);
  budget.Release(b);
  EXPECT_EQ(granted.order, std::vector<std::string>{"a"});
  EXPECT_EQ(a.Held(), 95u);
  budget.Release(a);
}

// A newcomer that fits passes one waiting for room while the first in line
// has waited less than the passing time; with none, it waits its turn.
// Newcomers also wait behind a holder that needs more to finish.
TEST(MemoryBudget, NewcomersThatFitPassOnlyWithinThePassingTime) {
  for (const bool passing : {true, false}) {
    SCOPED_TRACE(passing);
    TMemoryBudget budget(100, passing ? std::chrono::hours(1) : std::chrono::seconds(0));
    TMemoryBudget::TTicket held, large, small;
    Granted granted;
    EXPECT_EQ(budget.Hold(held, 80, 80, false, granted.As("held")), THold::Held);
    EXPECT_EQ(budget.Hold(large, 30, 30, false, granted.As("large")), THold::Waiting);
    EXPECT_EQ(budget.Hold(small, 10, 10, false, granted.As("small")),
              passing ? THold::Held : THold::Waiting);
    budget.Release(held);
    EXPECT_EQ(granted.order, (passing ? std::vector<std::string>{"large"}
                                      : std::vector<std::string>{"large", "small"}));
    EXPECT_EQ(large.Held(), 30u);
    EXPECT_EQ(small.Held(), 10u);
    budget.Release(large);
    budget.Release(small);
  }
  TMemoryBudget budget(100, std::chrono::hours(1));
  TMemoryBudget::TTicket holder, other, newcomer;
  Granted granted;
  EXPECT_EQ(budget.Hold(holder, 50, 90, false, granted.As("holder")), THold::Held);
  EXPECT_EQ(budget.Hold(other, 45, 45, false, granted.As("other")), THold::Held);
  EXPECT_EQ(budget.Hold(holder, 90, 90, true, granted.As("holder")), THold::Waiting);
  EXPECT_EQ(budget.Hold(newcomer, 5, 5, false, granted.As("newcomer")), THold::Waiting);
  budget.Release(other);
  EXPECT_EQ(granted.order, (std::vector<std::string>{"holder", "newcomer"}));
  budget.Release(holder);
  budget.Release(newcomer);
}
