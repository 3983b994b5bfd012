// ScaleSource: the two files a tuning comes from (a Scala scale and a
// keyboard map), parsed, as every host's loader holds them off the audio
// thread: the LV2 plug-ins' worker, the framework builds' state, the web
// module's C API. Each part is a file path (read here) or a text handed
// over whole (the web page, which has no file system); either may be
// absent, which leaves the default in its place (Scale.h).
//
// A host changes one part on a copy, builds the copy's Scale and keeps the
// copy only if both worked, so a bad file leaves the tuning as it was.
// Everything here allocates: never on the audio thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "play/Scale.h"

namespace play {

class ScaleSource {
 public:
  enum Part { kScale, kKeymap };
  static constexpr int kParts = 2;
  // A tuning file is text of a few lines: anything much longer is not one.
  static constexpr size_t kLargestFile = size_t{1} << 20;

  // "scale" or "keyboard map", for messages.
  static const char* partName(Part part);

  // Reads and parses the file at `path` as `part` (an empty path: no file
  // of that part); false with the reason in `why`, `this` then unchanged.
  bool load(Part part, const std::string& path, std::string& why);
  // The same with the file's text given; `name` is what path() reports.
  bool take(Part part, std::string_view text, const std::string& name, std::string& why);
  void clear(Part part);

  // The tuning of the parts held; false with the reason in `why` (the
  // reference key unmapped, ...), `out` then unchanged.
  bool build(Scale& out, std::string& why) const;

  const std::string& path(Part part) const { return path_[part]; }

 private:
  std::optional<ScaleFile> scale_;
  std::optional<KeyboardMap> keymap_;
  std::string path_[kParts];
};

}  // namespace play
