// What the block-form tests of the three voices share: a seeded source of
// case parameters, the vector sizes a run is cut into, and a record of a
// voice's state as named bit patterns, compared field by field.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace blockforms {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values a patch can send that are not sane controls.
constexpr float kBadValues[] = {kNaN, kInf, -kInf, 3e38f, -3e38f};

// A small, fully specified generator (SplitMix64), so that the case table is
// the same on every platform and standard library.
class Seeded {
 public:
  explicit Seeded(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform on [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double uniform(double low, double high) { return low + (high - low) * unit(); }
  // Uniform in the logarithm, for frequencies and rates: low, high > 0.
  double logUniform(double low, double high) { return low * std::exp(std::log(high / low) * unit()); }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return unit() < p; }
  template <class T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[below(static_cast<int>(values.size()))];
  }
  float bad() { return kBadValues[below(static_cast<int>(std::size(kBadValues)))]; }

 private:
  uint64_t state_;
};

// Vector sizes, taken in turn: a run of `length` samples is cut into vectors
// of these sizes (the last one shortened to what is left), so that a vector
// boundary, and with it a control change, falls anywhere in a stretch, a
// block or a line.
struct VectorSizes {
  std::vector<int> sizes;
  size_t next = 0;

  int take(int left) {
    const int n = sizes[next++ % sizes.size()];
    return n < left ? n : left;
  }
};

// Size patterns: the short-vector cut-offs and either side of them, odd
// sizes that end part way through a stretch or block, a stretch or block
// and one either side, and the largest vector a host sends.
inline std::vector<std::vector<int>> sizePatterns() {
  return {
      {2},          {3},        {7, 8, 9},      {64},        {63, 65, 1, 127},  {4096},
      {1, 2, 3, 4}, {5, 6, 31}, {100, 37, 200}, {129, 4095}, {256, 1000, 2049}, {17, 4096, 333},
  };
}

// A voice's state as named bit patterns: a field at a time, or a run of
// line slots under one name. Two states compare field by field, and the
// first difference names itself.
class StateBits {
 public:
  void add(const std::string& name, float x) { entries_.push_back({name, -1, std::bit_cast<uint32_t>(x)}); }
  void add(const std::string& name, double x) { entries_.push_back({name, -1, std::bit_cast<uint64_t>(x)}); }
  void add(const std::string& name, int32_t x) { entries_.push_back({name, -1, static_cast<uint32_t>(x)}); }
  void add(const std::string& name, uint32_t x) { entries_.push_back({name, -1, x}); }
  template <class Sample>
  void addSlots(const std::string& name, const Sample* slots, int n) {
    if (slots == nullptr) {
      entries_.push_back({name, -1, 0});
      return;
    }
    for (int k = 0; k < n; ++k) entries_.push_back({name, k, bitsOf(slots[k])});
  }

  // A LinearDelay's indices, length, weights, output and slots, each named
  // after the line.
  template <class Line>
  void addLine(const std::string& line, const Line& l) {
    add(line + " writeIndex", l.writeIndex);
    add(line + " readIndex", l.readIndex);
    add(line + " length", l.length);
    add(line + " fraction", l.fraction);
    add(line + " oneMinusFraction", l.oneMinusFraction);
    add(line + " lastOutput", l.lastOutput);
    addSlots(line + " slot", l.buffer, l.length);
  }

  // "" when the two are the same, else the first field that differs.
  static std::string firstDifference(const StateBits& a, const StateBits& b) {
    if (a.entries_.size() != b.entries_.size()) return "the number of fields";
    for (size_t k = 0; k < a.entries_.size(); ++k) {
      const Entry& x = a.entries_[k];
      const Entry& y = b.entries_[k];
      if (x.bits != y.bits) {
        std::string where = x.name;
        if (x.index >= 0) {
          where += '[';
          where += std::to_string(x.index);
          where += ']';
        }
        return where;
      }
    }
    return "";
  }

 private:
  struct Entry {
    std::string name;
    int index;
    uint64_t bits;
  };
  static uint64_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
  static uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }
  std::vector<Entry> entries_;
};

// Whether two output samples are the same bits.
inline bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// One vector of `n` samples of voices computed together, against the same
// voices each alone: every voice's samples, then the state of each voice
// whose step ends with this vector (`left`, its samples still to go in its
// step, counts down to 0). `at` is the vector's first sample and moves on
// past it. The first difference, or "".
template <class Voice, class Name, class StateOf>
std::string groupedVectorDifference(const std::vector<Voice>& grouped, const std::vector<Voice>& alone,
                                    const std::vector<std::vector<float>>& groupedOut,
                                    const std::vector<std::vector<float>>& aloneOut, std::vector<int>& left, int& at,
                                    int n, const Name& name, const StateOf& stateOf) {
  const size_t count = grouped.size();
  std::vector<bool> ended(count, false);
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < n; ++k) {
      if (!sameBits(groupedOut[i][k], aloneOut[i][k])) {
        std::ostringstream says;
        says.precision(9);
        says << name(i) << ": sample " << at + k << " (" << k << " of a vector of " << n << "): " << groupedOut[i][k]
             << " where the voice alone gives " << aloneOut[i][k];
        return says.str();
      }
    }
    if (left[i] > 0) {
      left[i] -= n;
      ended[i] = left[i] == 0;
    }
  }
  at += n;
  for (size_t i = 0; i < count; ++i) {
    if (!ended[i]) continue;
    const std::string differs = StateBits::firstDifference(stateOf(grouped[i]), stateOf(alone[i]));
    if (!differs.empty()) return name(i) + ": at sample " + std::to_string(at) + " the " + differs + " differs";
  }
  return "";
}

}  // namespace blockforms
