// The event file of lv2render: timed MIDI messages and control-port changes,
// one a line. Parsing only; the host plays them.
//
//   TIME on NOTE VEL [CH]     note-on (CH 1..16, default 1)
//   TIME off NOTE [VEL [CH]]  note-off (VEL default 0)
//   TIME cc NUM VAL [CH]      control change
//   TIME bend VALUE [CH]      pitch bend, VALUE -8192..8191 (0 = centre)
//   TIME midi BYTE...         raw bytes, decimal or 0x hex (1 to 3 of them)
//   TIME port SYMBOL VALUE    a control input takes VALUE from TIME on
//                             (nan, inf, -inf allowed)
//   TIME scale PATH           the plug-in's Scala scale (.scl) from PATH, or
//   TIME keymap PATH          its keyboard map (.kbm): a patch:Set at TIME;
//                             the plug-in's worker loads it after that run,
//                             so notes from the next run on play it. PATH
//                             is one word, relative to the event file's
//                             folder; '-' sets no file (the default)
//   TIME activate             the plug-in's deactivate() then activate() at
//                             TIME, as a host does when it stops and starts
//                             the transport or changes a setting; MIDI at the
//                             same frame comes after it
//
// TIME is seconds (0.5 or 0.5s), milliseconds (250ms) or a frame (1024smp);
// seconds become the frame round(t x rate), half away from zero. Numbers are
// decimal (060 is sixty); only a midi BYTE may be 0x hex. '#' starts a
// comment; a UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2render {

struct Event {
  enum class Kind { Midi, Port, Activate, Patch };
  int64_t frame = 0;
  Kind kind = Kind::Midi;
  std::vector<uint8_t> midi;  // the message, of Kind::Midi
  std::string symbol;         // the port, of Kind::Port; "scale" or "keymap", of Kind::Patch
  std::string path;           // the file, of Kind::Patch (empty: none)
  float value = 0.0f;
};

// A line the parser cannot read: says which and why.
struct EventFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A TIME or DUR token as a frame count at `rate`; throws std::invalid_argument.
int64_t parseFrames(const std::string& token, double rate);

// A block pattern, "64" or "1,37,4096,0": sizes 0 .. `largest`, at least one
// above 0 (a 0 is a run of no frames); throws std::invalid_argument saying
// what is wrong with it.
std::vector<int> parseBlockPattern(const std::string& text, int largest);

// Frames a render plays: `length` (a TIME or DUR token) if given, else the
// last event's frame plus two seconds to ring out; throws
// std::invalid_argument for a bad length.
int64_t renderFrames(const std::vector<Event>& events, const std::string& length, double rate);

// Every event of `text`, ordered by frame (file order among equal frames).
// `name` labels the messages of EventFileError.
std::vector<Event> parseEvents(const std::string& text, double rate, const std::string& name);

}  // namespace lv2render
