// Fixture for the element tests: captures the console lines the elements
// print and checks that every block from the host allocator went back with
// its size.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/HostRuntime.h"

class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::resetAllocator();
    standin::setConsoleSink(&ElementTest::capture, this);
  }
  void TearDown() override {
    standin::setConsoleSink(nullptr, nullptr);
    EXPECT_TRUE(standin::allocatorProblems().empty()) << allocatorReport();
    standin::resetAllocator();
  }

  std::vector<std::string> lines;

 private:
  static void capture(standin::ConsoleKind kind, const char* text, void* context) {
    auto* self = static_cast<ElementTest*>(context);
    self->lines.push_back((kind == standin::ConsoleKind::Error ? "error: " : "") + std::string(text));
  }
  static std::string allocatorReport() {
    std::string report;
    for (const auto& p : standin::allocatorProblems()) report += p + "\n";
    return report;
  }
};
