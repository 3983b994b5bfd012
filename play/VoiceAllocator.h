// VoiceAllocator: which voice a note takes, which one a note-off releases
// and which one gives way when every voice plays. It holds only the voices'
// book-keeping; the Player computes them.
//
// - A note takes a free voice. A key struck again while it sounds retires
//   its sounding voice (it fades out) rather than stacking a second one.
// - Past the polyphony, a sounding note gives way: the oldest released one,
//   else the oldest held by the pedal, else the oldest held by its key,
//   never the lowest or the highest sounding note (the bass and the melody)
//   while another can go. It fades out on its own voice while the new note
//   starts on a spare voice, so there are more voices than notes.
// - A note-off releases the key's oldest sounding note. A note retired while
//   its key was still down keeps its note-off owed, so the note-off that
//   follows does not release the newer note of the same key.
#pragma once

#include <stdint.h>

namespace play {

enum class VoiceState : uint8_t { kFree, kHeld, kSustained, kReleased, kFading };

struct VoiceSlot {
  VoiceState state = VoiceState::kFree;
  int note = 0;
  uint64_t age = 0;  // the count of note-ons when it took its note
};

class VoiceAllocator {
 public:
  static constexpr int kKeys = 128;

  // `slots` has `count` voices, of which at most `polyphony` play notes at
  // once (the rest fade out what was stolen).
  void init(VoiceSlot* slots, int count, int polyphony);
  void clear();

  // The plan for a note-on of `key`: the voices that must start fading
  // (at most two: the key's own, and one stolen), in `retire`, and the
  // voice that takes the note. A fading voice cut short to make room is
  // `cut` (-1 if none): it stops at once.
  struct Plan {
    int retire[2] = {-1, -1};
    int cut = -1;
    int take = -1;
  };
  Plan noteOn(int key);
  // The voice a note-off of `key` releases, or -1 (none held, or the
  // note-off was owed by a retired note).
  int noteOff(int key);
  // Forgets the owed note-offs (all notes off, all sound off).
  void forgetOwed();

  VoiceSlot& slot(int v) { return slots_[v]; }
  int count() const { return count_; }

 private:
  bool plays(int v) const;
  void retire(int v, Plan& plan, int& retired);

  VoiceSlot* slots_ = nullptr;
  int count_ = 0;
  int polyphony_ = 0;
  uint64_t noteCount_ = 0;
  uint8_t owed_[kKeys] = {};
};

}  // namespace play
