// TuningFiles: a note plug-in's Scala tuning as two LV2 patch parameters,
// a scale (.scl) and a keyboard map (.kbm), each an atom:Path.
//
// A host sets one with a patch:Set on the plug-in's control input (the MIDI
// input); run() hands the path to the worker, which reads and checks the
// file and builds the key table, and the worker's response puts the table
// in the player. run() only copies a path and a table: it never reads,
// parses or allocates. A bad file gets a line in the host's log saying
// which line and why, and the tuning stays as it was. The paths are saved
// with the session (LV2 state, through state:mapPath when the host gives
// it) and reported on the notify output as patch:Set, after every change
// and on a patch:Get.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <mutex>
#include <string>

#include "play/Player.h"
#include "play/Scale.h"
#include "play/ScaleSource.h"

namespace lv2tuning {

inline constexpr const char* kScaleUri = "http://physical-instruments.example/lv2#scale";
inline constexpr const char* kKeymapUri = "http://physical-instruments.example/lv2#keymap";

class TuningFiles {
 public:
  // `features` as instantiate() has them (urid:map needed; log and
  // work:schedule used when given); `name` labels the log lines.
  TuningFiles(const LV2_Feature* const* features, const std::string& name, play::Player& player);
  ~TuningFiles();
  TuningFiles(const TuningFiles&) = delete;
  TuningFiles& operator=(const TuningFiles&) = delete;

  // run(): the notify output's buffer (connect_port), the start of a run,
  // an event of the control input (true if it was a patch message, which
  // is then taken care of), the end of a run (the reports written).
  void connectNotify(void* data) { notify_ = static_cast<LV2_Atom_Sequence*>(data); }
  void beginRun();
  bool event(const LV2_Atom* atom, uint32_t bytes);
  void endRun();

  // LV2's worker and state interfaces.
  LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data);
  LV2_Worker_Status workResponse(uint32_t size, const void* data);
  LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
  LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_Feature* const* features);

 private:
  using Part = play::ScaleSource::Part;
  static constexpr Part kScale = play::ScaleSource::kScale, kKeymap = play::ScaleSource::kKeymap;
  // The tuning in the player, with the files it came from; made by the
  // worker (or a restore), freed by the worker once replaced.
  struct Tuning {
    play::Scale scale;
    std::string path[2];
  };

  void log(bool error, const std::string& line) const;
  // The table of `files`, or null with the reason in `why`.
  Tuning* make(const play::ScaleSource& files, std::string& why) const;
  void install(Tuning* tuning);

  play::Player& player_;
  std::string name_;
  LV2_Log_Log* log_ = nullptr;
  const LV2_Worker_Schedule* schedule_ = nullptr;
  LV2_URID uris_[2] = {};  // by Part
  LV2_URID atomPath_ = 0, atomString_ = 0, atomUrid_ = 0, atomObject_ = 0, atomBlank_ = 0;
  LV2_URID patchSet_ = 0, patchGet_ = 0, patchProperty_ = 0, patchValue_ = 0;
  LV2_URID logNote_ = 0, logError_ = 0;

  // The audio thread's side.
  LV2_Atom_Sequence* notify_ = nullptr;
  LV2_Atom_Forge forge_;
  LV2_Atom_Forge_Frame sequence_;
  bool forging_ = false;
  bool reportDue_ = true;  // the host learns the values at the first run
  Tuning* current_ = nullptr;
  // A request for the worker is built here: its kind and the path.
  static constexpr uint32_t kLongestPath = 4096;
  uint8_t request_[8 + kLongestPath + 1] = {};

  // The worker's side (and save and restore): the files in effect, parsed.
  mutable std::mutex mutex_;
  play::ScaleSource files_;
};

}  // namespace lv2tuning
