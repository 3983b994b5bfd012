// Scale: the tuning a player's keys sound in, as one pitch per MIDI key.
//
// A tuning comes from a Scala scale (.scl: the pitches of one period above
// its 1/1) and, optionally, a keyboard map (.kbm: which key plays which
// degree, and one key's frequency). Parsing and building allocate and run
// off the audio thread; a built Scale is a plain table of 128 numbers that
// is copied, read and compared without allocating.
//
// Pitches are kept as equal-tempered note numbers at A4 = 440 Hz
// (69 + 12 log2(Hz / 440)), fractional: what the note tuning takes. The
// player's A4 port moves the whole table by A4 / 440 on top (see README,
// "Any tuning"): without a keyboard map, degree 0 sits on key 60 and key 69
// sounds at the A4 port's frequency; with one, its reference key sounds at
// its reference frequency while the A4 port is at 440 Hz.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace play {

// A .scl file: its description and the pitches of degrees 1 .. n in cents
// above degree 0 (1/1); the last is the period the scale repeats at.
struct ScaleFile {
  std::string description;
  std::vector<double> cents;
};

// A .kbm file. `degrees` holds the mapping's entries from the middle key
// on (-1: an unmapped key); entries left out at the end are unmapped.
struct KeyboardMap {
  int size = 0;  // keys per repeat of the mapping; 0: every key the next degree
  int first = 0, last = 127;
  int middle = 60;     // the key that plays the mapping's first entry
  int reference = 69;  // the key that sounds at referenceHz
  double referenceHz = 440.0;
  int octaveDegree = 0;  // the degree a repeat of the mapping moves by; 0: the scale's period
  std::vector<int> degrees;
};

// Both parsers: true and `out` filled, or false with `error` saying which
// line and why ("line 7: ...").
bool parseScaleFile(std::string_view text, ScaleFile& out, std::string& error);
bool parseKeyboardMap(std::string_view text, KeyboardMap& out, std::string& error);

class Scale {
 public:
  static constexpr int kKeys = 128;

  // 12-tone equal temperament, key 69 at 440 Hz.
  Scale();

  // The tuning of `scale` (null: 12-tone equal temperament) over `map`
  // (null: degree 0 on key 60, key 69 at 440 Hz, every key the next
  // degree). False with `error` when the two cannot make a tuning (the
  // reference key unmapped, a key beyond any frequency); `out` is then
  // unchanged.
  static bool build(const ScaleFile* scale, const KeyboardMap* map, Scale& out, std::string& error);

  bool mapped(int key) const { return key >= 0 && key < kKeys && pitch_[key] == pitch_[key]; }
  // The key's pitch bent by `bend` semitones, as an equal-tempered note
  // number at A4 = 440; NaN for an unmapped key.
  double pitch(int key, double bend = 0.0) const;
  // The same in Hz: the key's frequency times 2^(bend / 12).
  double hz(int key, double bend = 0.0) const;

 private:
  double pitch_[kKeys];
};

}  // namespace play
