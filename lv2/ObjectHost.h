// The host API written for LV2 plug-ins: each plug-in binary links its
// object's own sources with this adapter, and the plug-in's LV2 side creates
// and runs object instances through it.
//
// Creating an instance (newobject, the delay lines and tables it allocates,
// "dsp" with the adapter's own buffers) happens in LV2's instantiate; after
// that an instance takes numbers, bang and list messages and computes
// stretches of samples without allocating, locking or printing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "host/MaxAudio.h"
#include "play/ObjectPort.h"

namespace lv2host {

// Where console lines go while an instance is being created (the LV2 log,
// when the host gives one); null drops them.
struct Console {
  virtual ~Console() = default;
  virtual void line(bool isError, const char* text) = 0;
};

// Runs the plug-in's main() once, registering its class. Returns false if
// it registered none.
bool registerClass();

class ObjectInstance final : public play::ObjectPort {
 public:
  static constexpr int kMaxRoutines = 4;
  static constexpr int kMaxWords = 40;

  // A new instance at `sampleRate`, joined to its chain with vectors of
  // `maxFrames`; null if the object could not be created.
  static std::unique_ptr<ObjectInstance> create(float sampleRate, int maxFrames, Console* console);
  ~ObjectInstance() override;

  void setInlet(int inlet, float value) override;
  void bang() override;
  void message(const char* name, int32_t number) override;
  // Copies back every block the instance allocated at creation, as it was
  // once "dsp" had run: the object's whole state is in those blocks.
  void reset() override;
  void render(int frames) override;
  // Every port an ObjectInstance of this binary: the chains' routines in
  // turn, each routine of all the instances in one call of its group form
  // where the object offered one (dsp_add_group), one by one otherwise.
  void renderTogether(play::ObjectPort* const* ports, int count, int frames) override;
  const float* outlet(int outlet) const override { return outlets_[outlet]; }
  int maxFrames() const override { return maxFrames_; }

  int inletCount() const { return inlets_; }
  int outletCount() const { return outlets_count_; }

  // Book-keeping for the adapter's host calls.
  struct Routine {
    PerformRoutine routine;
    int first;           // index of its word 1 in words_
    int count;           // k
    GroupRoutine group;  // its group form, or null
  };
  bool addRoutine(PerformRoutine routine, int32_t k, const intptr_t* words);
  void addGroup(PerformRoutine routine, GroupRoutine group);
  void addInlets(int count);
  bool addOutlet();
  void* record() const { return record_; }
  // A block the object allocated while it was being created.
  void track(void* block, size_t size);
  void adopt(void* record) { record_ = record; }

 private:
  ObjectInstance() = default;

  void* record_ = nullptr;
  int inlets_ = 0;
  int outlets_count_ = 0;
  int maxFrames_ = 0;
  float* buffers_ = nullptr;  // inlets, then outlets, maxFrames_ each
  size_t bufferBytes_ = 0;
  float* outlets_[16] = {};
  Routine routines_[kMaxRoutines] = {};
  int routineCount_ = 0;
  intptr_t words_[kMaxWords] = {};
  int wordCount_ = 0;

  // The blocks of the object's state (its record, lines and tables) and a
  // copy of each taken when creation ended, one after the other.
  struct Block {
    void* at;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<unsigned char> snapshot_;
};

// Allocations through t_getbytes between the start and the end of any
// run(), since the binary was loaded (an instance created on another thread
// meanwhile counts too: the figure is for tests, where 0 is the point); and
// blocks obtained and not yet returned.
uint64_t allocationsDuringRun();
int64_t liveBlocks();

// Marks the span of an LV2 run() for the counts above: two relaxed loads of
// a counter, no atomic read-modify-write unless something was allocated.
class RunScope {
 public:
  RunScope();
  ~RunScope();

 private:
  uint64_t before_;
};

}  // namespace lv2host
