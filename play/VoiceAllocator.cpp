// Voice allocation: the same-key and stealing rules (see VoiceAllocator.h).
#include "play/VoiceAllocator.h"

#include <string.h>

namespace play {

void VoiceAllocator::init(VoiceSlot* slots, int count, int polyphony) {
  slots_ = slots;
  count_ = count;
  polyphony_ = polyphony < 1 ? 1 : (polyphony > count ? count : polyphony);
  clear();
}

void VoiceAllocator::clear() {
  for (int v = 0; v < count_; ++v) slots_[v] = VoiceSlot{};
  noteCount_ = 0;
  forgetOwed();
}

void VoiceAllocator::forgetOwed() { memset(owed_, 0, sizeof owed_); }

bool VoiceAllocator::plays(int v) const {
  const VoiceState s = slots_[v].state;
  return s == VoiceState::kHeld || s == VoiceState::kSustained || s == VoiceState::kReleased;
}

void VoiceAllocator::retire(int v, Plan& plan, int& retired) {
  VoiceSlot& s = slots_[v];
  const int key = s.note & (kKeys - 1);
  if (s.state == VoiceState::kHeld && owed_[key] < 255) ++owed_[key];
  s.state = VoiceState::kFading;
  plan.retire[retired++] = v;
}

VoiceAllocator::Plan VoiceAllocator::noteOn(int key) {
  Plan plan;
  int retired = 0;
  if (count_ == 0) return plan;
  int playing = 0;
  for (int v = 0; v < count_; ++v) {
    if (!plays(v)) continue;
    if (slots_[v].note == key) {
      retire(v, plan, retired);
    } else {
      ++playing;
    }
  }
  if (playing >= polyphony_) {
    int lowest = 128, highest = -1;
    for (int v = 0; v < count_; ++v) {
      if (!plays(v)) continue;
      if (slots_[v].note < lowest) lowest = slots_[v].note;
      if (slots_[v].note > highest) highest = slots_[v].note;
    }
    // Released notes go first, then those the pedal holds, then held ones;
    // the oldest of a kind first; the outer notes last of all.
    auto rank = [&](int v) {
      const VoiceSlot& s = slots_[v];
      const int kind = s.state == VoiceState::kReleased ? 0 : s.state == VoiceState::kSustained ? 1 : 2;
      const int outer = s.note == lowest || s.note == highest ? 3 : 0;
      return outer + kind;
    };
    int victim = -1;
    for (int v = 0; v < count_; ++v) {
      if (!plays(v)) continue;
      if (victim < 0 || rank(v) < rank(victim) || (rank(v) == rank(victim) && slots_[v].age < slots_[victim].age)) {
        victim = v;
      }
    }
    if (victim >= 0) retire(victim, plan, retired);
  }
  for (int v = 0; v < count_ && plan.take < 0; ++v) {
    if (slots_[v].state == VoiceState::kFree) plan.take = v;
  }
  if (plan.take < 0) {
    // Every spare voice is fading: the one that started fading first (the
    // oldest note among them) stops now, unless it was retired just now.
    for (int v = 0; v < count_; ++v) {
      if (slots_[v].state != VoiceState::kFading || v == plan.retire[0] || v == plan.retire[1]) continue;
      if (plan.cut < 0 || slots_[v].age < slots_[plan.cut].age) plan.cut = v;
    }
    if (plan.cut < 0) plan.cut = plan.retire[0] >= 0 ? plan.retire[0] : 0;
    plan.take = plan.cut;
  }
  VoiceSlot& s = slots_[plan.take];
  s.state = VoiceState::kHeld;
  s.note = key;
  s.age = ++noteCount_;
  return plan;
}

int VoiceAllocator::noteOff(int key) {
  key &= kKeys - 1;
  if (owed_[key] > 0) {
    --owed_[key];
    return -1;
  }
  int oldest = -1;
  for (int v = 0; v < count_; ++v) {
    if (slots_[v].state != VoiceState::kHeld || slots_[v].note != key) continue;
    if (oldest < 0 || slots_[v].age < slots_[oldest].age) oldest = v;
  }
  return oldest;
}

}  // namespace play
