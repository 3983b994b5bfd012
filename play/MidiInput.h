// MidiInput: one MIDI channel message read from its bytes. A message whose
// status is not a channel voice message, that is too short, or whose data
// bytes have their top bit set (MIDI's rule for data) is no message at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace play {

struct MidiMessage {
  enum class Kind : uint8_t { kNone, kNoteOff, kNoteOn, kPolyPressure, kControl, kProgram, kPressure, kBend };
  Kind kind = Kind::kNone;
  int channel = 0;  // 0 .. 15
  int data1 = 0;    // note, controller, program or pressure
  int data2 = 0;    // velocity, value or pressure
  int bend = 0;     // -8192 .. 8191, for kBend

  // A note-on at velocity 0 is a note-off, as MIDI has it.
  static MidiMessage read(const uint8_t* bytes, size_t size) {
    MidiMessage m;
    if (bytes == nullptr || size < 2) return m;
    const uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0) return m;
    const int type = status >> 4;
    const bool oneDataByte = type == 0xC || type == 0xD;
    if (!oneDataByte && size < 3) return m;
    if ((bytes[1] & 0x80) != 0 || (!oneDataByte && (bytes[2] & 0x80) != 0)) return m;
    m.channel = status & 0x0F;
    m.data1 = bytes[1];
    m.data2 = oneDataByte ? 0 : bytes[2];
    switch (type) {
      case 0x8: m.kind = Kind::kNoteOff; break;
      case 0x9: m.kind = m.data2 == 0 ? Kind::kNoteOff : Kind::kNoteOn; break;
      case 0xA: m.kind = Kind::kPolyPressure; break;
      case 0xB: m.kind = Kind::kControl; break;
      case 0xC: m.kind = Kind::kProgram; break;
      case 0xD: m.kind = Kind::kPressure; break;
      default:
        m.kind = Kind::kBend;
        m.bend = (m.data1 | (m.data2 << 7)) - 8192;
        break;
    }
    return m;
  }
};

}  // namespace play
