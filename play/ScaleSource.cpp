// The tuning files read and parsed (see ScaleSource.h).
#include "play/ScaleSource.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace play {
namespace {

// The whole of a file of at most kLargestFile bytes, or false with why.
bool readFile(const std::string& path, std::string& text, std::string& why) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    why = strerror(errno);
    return false;
  }
  text.clear();
  char buffer[16384];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= ScaleSource::kLargestFile) {
    text.append(buffer, n);
  }
  const bool failed = ferror(in) != 0;
  const int error = errno;
  fclose(in);
  if (failed) {
    why = strerror(error);
    return false;
  }
  if (text.size() > ScaleSource::kLargestFile) {
    why = "more than 1 MiB, not a tuning file";
    return false;
  }
  return true;
}

}  // namespace

const char* ScaleSource::partName(Part part) { return part == kScale ? "scale" : "keyboard map"; }

bool ScaleSource::load(Part part, const std::string& path, std::string& why) {
  if (path.empty()) {
    clear(part);
    return true;
  }
  std::string text;
  return readFile(path, text, why) && take(part, text, path, why);
}

bool ScaleSource::take(Part part, std::string_view text, const std::string& name, std::string& why) {
  if (text.size() > kLargestFile) {
    why = "more than 1 MiB, not a tuning file";
    return false;
  }
  if (part == kScale) {
    ScaleFile scale;
    if (!parseScaleFile(text, scale, why)) return false;
    scale_ = std::move(scale);
  } else {
    KeyboardMap keymap;
    if (!parseKeyboardMap(text, keymap, why)) return false;
    keymap_ = std::move(keymap);
  }
  path_[part] = name;
  return true;
}

void ScaleSource::clear(Part part) {
  if (part == kScale) scale_.reset();
  if (part == kKeymap) keymap_.reset();
  path_[part].clear();
}

bool ScaleSource::build(Scale& out, std::string& why) const {
  return Scale::build(scale_ ? &*scale_ : nullptr, keymap_ ? &*keymap_ : nullptr, out, why);
}

}  // namespace play
