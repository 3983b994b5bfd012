// Every element that takes storage from the host allocator, when the
// allocation fails: it reports once with its documented line, keeps its
// size, stays silent whatever it is asked to play, and returns nothing.
#include <functional>
#include <string>
#include <vector>

#include "elements/LinearDelay.h"
#include "mandolin/DlineA.h"
#include "mandolin/HeaderSnd.h"
#include "tests/support/ElementFixture.h"

namespace {

struct Played {
  bool hasStorage;
  int32_t length;
  std::vector<double> outputs;
};

struct Case {
  const char* element;
  std::string line;
  int32_t length;
  // Builds the element (its allocation fails), plays it and releases it.
  std::function<Played()> play;
};

const float kSource[11] = {2, -4, 6, -8, 10, -12, 14, -16, 18, -20, 99};

TEST_F(ElementTest, WithoutStorageReportsOnceAndStaysSilent) {
  const Case cases[] = {
      {"LinearDelay", "error: DlineA: out of memory", 2048,
       [] {
         LinearDelay line{};
         line.init(2048);
         Played p{line.buffer != nullptr, line.length, {}};
         line.clear();
         line.setDelay(3.5f);
         for (int i = 0; i < 10; ++i) p.outputs.push_back(line.tick(1.0f));
         line.release();  // nothing to return
         return p;
       }},
      {"DlineA", "error: DlineA: out of memory", 2048,
       [] {
         DlineA line{};
         line.init(2048);
         Played p{line.buffer != nullptr, line.length, {}};
         line.clear();
         line.setDelay(12.5);
         for (int i = 0; i < 5; ++i) p.outputs.push_back(line.tick(1.0));
         line.release();
         return p;
       }},
      {"HeaderSnd", "HeaderSnd: out of memory!", 10,
       [] {
         HeaderSnd player{};
         player.init(kSource, 11, "oneshot");
         Played p{player.samples != nullptr, player.length, {}};
         player.setRate(1.5f);
         player.reset();
         for (int t = 0; t < 20; ++t) {
           player.tick();
           p.outputs.push_back(player.lastOutput);
         }
         player.release();
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    standin::resetAllocator();
    lines.clear();
    standin::failAllocation(1);
    const Played p = c.play();
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(p.hasStorage);
    EXPECT_EQ(p.length, c.length);
    ASSERT_FALSE(p.outputs.empty());
    for (double y : p.outputs) EXPECT_EQ(y, 0.0);
    EXPECT_TRUE(standin::allocatorProblems().empty());
  }
}

}  // namespace
