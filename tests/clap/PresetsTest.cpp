// The preset table against the port layouts it is written for.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dpf/Presets.h"
#include "lv2/PortLayout.h"

namespace {

class PresetsTest : public testing::TestWithParam<const char*> {};

// Every preset fits the layout (each port it names exists, each value in
// range); the names are distinct; the first is the defaults, since VST3
// hosts and the standalone load program 0 when they start and must then
// play as the LV2 plug-in does with no preset.
TEST_P(PresetsTest, FitTheLayoutAndStartAtTheDefaults) {
  const lv2ports::Layout layout = lv2ports::layout(GetParam());
  const auto presets = presets::forStem(GetParam());
  ASSERT_GE(presets.size(), std::string(GetParam()) == "dripple" ? 4u : 8u);
  EXPECT_TRUE(presets.front()->settings.empty()) << presets.front()->name;
  std::set<std::string> names;
  for (const presets::Preset* p : presets) {
    EXPECT_NO_THROW(presets::values(layout, *p)) << p->name;
    EXPECT_TRUE(names.insert(p->name).second) << p->name << " twice";
  }
  const auto controls = presets::controls(layout);
  const auto defaults = presets::values(layout, *presets.front());
  ASSERT_EQ(defaults.size(), controls.size());
  for (size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(defaults[i], static_cast<float>(controls[i]->value));
}

INSTANTIATE_TEST_SUITE_P(Instruments, PresetsTest, testing::Values("mandolin", "dripple", "bowed"));

TEST(PresetsTest, AValueOutsideItsPortOrAnUnknownPortIsRefused) {
  const lv2ports::Layout layout = lv2ports::layout("mandolin");
  const presets::Preset outside{"mandolin", "x", "", {{"gain", 40.0f}}};
  const presets::Preset unknown{"mandolin", "y", "", {{"no_such_port", 0.0f}}};
  EXPECT_THROW(presets::values(layout, outside), std::invalid_argument);
  EXPECT_THROW(presets::values(layout, unknown), std::invalid_argument);
}

}  // namespace
