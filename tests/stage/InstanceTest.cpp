// Instances share no state: each of K instances running side by side, vector
// by vector, renders exactly what a lone instance renders from the same
// score, even while one of them is played differently.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "facts/InstrumentFacts.h"
#include "tests/support/TestHost.h"

namespace {

constexpr float kRate = 44100.0f;
// 160 vectors of 64 samples are 10240 samples, about 0.23 s at 44100 Hz. The last scripted change
// comes at vector 120, so 40 vectors are left to hear it.
constexpr int kVectorSize = 64;
constexpr int kVectors = 160;

// A score: what happens to an instance before vector `v`. `variant` 1 plays
// other values, for the instance that must not disturb the rest.
using Score = std::function<void(standin::Driver&, int v, int variant)>;

struct Case {
  const facts::Instrument* instrument;
  Score score;
};

// gtest finds this by argument-dependent lookup and names the instrument in a failure, where it
// would otherwise dump the bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.instrument->object; }

std::vector<Case> cases() {
  const facts::Instrument& mandolin = facts::instrument("mandolin~");
  const facts::Instrument& dripple = facts::instrument("dripple~");
  const facts::Instrument& bowed = facts::instrument("bowed~");
  // Each capture binds to the table entry, not to the local reference naming it, so a score may
  // outlive this call as long as the entry exists.
  return {
      {&mandolin,
       [&mandolin](standin::Driver& x, int v, int variant) {
         if (v == 0) {
           x.sendFloat(mandolin.inlet("damping"), 0.99);
           x.sendFloat(mandolin.inlet("excitation rate"), 1.0);
         }
         // Vectors 0, 40, 80 and 120 pluck at 200, 230, 260 and 290 Hz with "mic" 0 to 3; variant
         // 1 plays 207 Hz and "mic" 1 first.
         if (v % 40 == 0) {
           x.sendFloat(mandolin.inlet("frequency"), 200.0 + 30.0 * (v / 40) + 7.0 * variant);
           x.sendList(0, "mic", {Atom{kAtomInt, {.integer = v / 40 + variant}}});
           x.sendBang(0);
         }
       }},
      {&dripple,
       [&dripple](standin::Driver& x, int v, int variant) {
         if (v == 0) x.sendInt(dripple.inlet("drop density"), 300 + variant);
         if (v == 50) x.sendFloat(dripple.inlet("base frequency"), 800.0 + variant);
         if (v == 90) x.sendBang(0);
         if (v == 120) x.sendFloat(dripple.inlet("spacing"), 0.5 - 0.1 * variant);
       }},
      {&bowed,
       [&bowed](standin::Driver& x, int v, int variant) {
         if (v == 0) x.sendFloat(bowed.inlet("bow velocity"), 0.7 - 0.2 * variant);
         if (v == 60) x.sendFloat(bowed.inlet("frequency"), 330.0 + variant);
         if (v == 100) x.sendFloat(bowed.inlet("bow position"), 0.2);
       }},
  };
}

// Copies the current vector outlet after outlet, not interleaved: two outlets give 128 samples,
// the first outlet's 64 leading. Both renderings use this layout, so they compare directly.
std::vector<float> outlets(const standin::Driver& x) {
  std::vector<float> samples;
  for (int j = 0; j < x.outlets(); ++j) {
    const float* out = x.outlet(j);
    samples.insert(samples.end(), out, out + kVectorSize);
  }
  return samples;
}

class ManyInstances : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(ManyInstances, EachRendersWhatALoneInstanceRenders) {
  const auto& [c, count] = GetParam();
  std::string error;
  standin::Class* cls = testhost::prepare(c.instrument->object, error, kRate);
  ASSERT_NE(cls, nullptr) << error;

  // The inner scope destroys the lone instance before the others are created.
  std::vector<float> lone;
  {
    standin::Driver x(cls);
    ASSERT_TRUE(x.create(kRate));
    c.score(x, 0, 0);
    x.dsp(kRate, kVectorSize);
    for (int v = 0; v < kVectors; ++v) {
      // Vector 0 was scored before dsp(); scoring it again here would, for example, pluck the
      // mandolin twice. The group below keeps the same order.
      if (v > 0) c.score(x, v, 0);
      x.run();
      const auto s = outlets(x);
      lone.insert(lone.end(), s.begin(), s.end());
    }
  }

  std::vector<std::unique_ptr<standin::Driver>> many;
  for (int k = 0; k < count; ++k) {
    many.push_back(std::make_unique<standin::Driver>(cls));
    ASSERT_TRUE(many.back()->create(kRate));
  }
  // Every instance exists before the first is scored, so state shared through creation would show.
  // Only instance 0 plays variant 1.
  for (int k = 0; k < count; ++k) {
    c.score(*many[static_cast<size_t>(k)], 0, k == 0 ? 1 : 0);
    many[static_cast<size_t>(k)]->dsp(kRate, kVectorSize);
  }
  std::vector<std::vector<float>> rendered(static_cast<size_t>(count));
  for (int v = 0; v < kVectors; ++v) {
    // With instances in the inner loop, all the others run between two vectors of any one, giving
    // leaked state a chance to reach it.
    for (int k = 0; k < count; ++k) {
      standin::Driver& x = *many[static_cast<size_t>(k)];
      if (v > 0) c.score(x, v, k == 0 ? 1 : 0);
      x.run();
      const auto s = outlets(x);
      rendered[static_cast<size_t>(k)].insert(rendered[static_cast<size_t>(k)].end(), s.begin(), s.end());
    }
  }
  // Silent instances would all match and prove nothing.
  bool sounded = false;
  for (float s : lone) sounded = sounded || s != 0.0f;
  EXPECT_TRUE(sounded);
  EXPECT_NE(rendered[0], lone) << "the differently played instance should sound different";
  for (int k = 1; k < count; ++k) {
    ASSERT_EQ(rendered[static_cast<size_t>(k)], lone) << "instance " << k << " of " << count;
  }
  // Destroys the instances first, so the allocator is checked after their cleanup.
  many.clear();
  EXPECT_TRUE(standin::allocatorProblems(true).empty());
  standin::resetAllocator();
  standin::setConsoleSink(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Instruments, ManyInstances,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Values(16, 256)),
                         [](const auto& info) {
                           // Test names allow no '~', hence the stem: "mandolin_16", for instance.
                           return std::string(std::get<0>(info.param).instrument->stem) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
