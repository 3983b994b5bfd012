// A note plug-in's Scala tuning files over LV2 (see TuningFiles.h).
#include "lv2/TuningFiles.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace lv2tuning {
namespace {

// The worker's requests: what to do, with which part, then the path (a
// string with its terminator) or the tuning to free.
enum Kind : uint32_t { kLoad, kPathTooLong, kFree };
struct Request {
  uint32_t kind;
  uint32_t part;
};

const void* featureData(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features && features[i]; ++i) {
    if (strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  }
  return nullptr;
}

}  // namespace

TuningFiles::TuningFiles(const LV2_Feature* const* features, const std::string& name, play::Player& player)
    : player_(player), name_(name) {
  const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
  log_ = static_cast<LV2_Log_Log*>(const_cast<void*>(featureData(features, LV2_LOG__log)));
  schedule_ = static_cast<const LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
  const auto urid = [&](const char* uri) { return map ? map->map(map->handle, uri) : 0; };
  uris_[kScale] = urid(kScaleUri);
  uris_[kKeymap] = urid(kKeymapUri);
  atomPath_ = urid(LV2_ATOM__Path);
  atomString_ = urid(LV2_ATOM__String);
  atomUrid_ = urid(LV2_ATOM__URID);
  atomObject_ = urid(LV2_ATOM__Object);
  atomBlank_ = urid(LV2_ATOM__Blank);
  patchSet_ = urid(LV2_PATCH__Set);
  patchGet_ = urid(LV2_PATCH__Get);
  patchProperty_ = urid(LV2_PATCH__property);
  patchValue_ = urid(LV2_PATCH__value);
  logNote_ = urid(LV2_LOG__Note);
  logError_ = urid(LV2_LOG__Error);
  // Without a worker (work:schedule) the files load only from a saved state.
  if (map) lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map*>(map));
}

TuningFiles::~TuningFiles() { delete current_; }

void TuningFiles::log(bool error, const std::string& line) const {
  if (log_) log_->printf(log_->handle, error ? logError_ : logNote_, "%s: %s\n", name_.c_str(), line.c_str());
}

// --- the audio thread ---------------------------------------------------------

void TuningFiles::beginRun() {
  forging_ = false;
  if (notify_ == nullptr) return;
  const uint32_t capacity = notify_->atom.size;
  lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
  forging_ = lv2_atom_forge_sequence_head(&forge_, &sequence_, 0) != 0;
}

bool TuningFiles::event(const LV2_Atom* atom, uint32_t bytes) {
  if ((atom->type != atomObject_ && atom->type != atomBlank_) || atom->size < sizeof(LV2_Atom_Object_Body)) {
    return false;
  }
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
  if (object->body.otype == patchGet_) {
    reportDue_ = true;
    return true;
  }
  if (object->body.otype != patchSet_) return false;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, patchProperty_, &property, patchValue_, &value, 0);
  if (property == nullptr || value == nullptr || property->type != atomUrid_ || property->size < sizeof(LV2_URID) ||
      (value->type != atomPath_ && value->type != atomString_)) {
    return true;
  }
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  if (key != uris_[kScale] && key != uris_[kKeymap]) return true;
  // The path must lie within the event and end with its terminator.
  const auto* end = reinterpret_cast<const uint8_t*>(atom) + bytes;
  const auto* text = reinterpret_cast<const char*>(value + 1);
  const auto* body = reinterpret_cast<const uint8_t*>(text);
  if (body > end || value->size > static_cast<size_t>(end - body) || value->size == 0 ||
      memchr(text, '\0', value->size) == nullptr) {
    return true;
  }
  if (schedule_ == nullptr) return true;
  const size_t length = strlen(text);
  Request r{length > kLongestPath ? kPathTooLong : kLoad, key == uris_[kScale] ? uint32_t{kScale} : uint32_t{kKeymap}};
  memcpy(request_, &r, sizeof r);
  uint32_t size = sizeof r;
  if (r.kind == kLoad) {
    memcpy(request_ + sizeof r, text, length + 1);
    size += static_cast<uint32_t>(length + 1);
  }
  schedule_->schedule_work(schedule_->handle, size, request_);
  return true;
}

void TuningFiles::endRun() {
  if (!forging_) return;
  if (reportDue_) {
    reportDue_ = false;
    for (Part part : {kScale, kKeymap}) {
      const std::string* path = current_ ? &current_->path[part] : nullptr;
      LV2_Atom_Forge_Frame frame;
      if (!lv2_atom_forge_frame_time(&forge_, 0) || !lv2_atom_forge_object(&forge_, &frame, 0, patchSet_)) break;
      lv2_atom_forge_key(&forge_, patchProperty_);
      lv2_atom_forge_urid(&forge_, uris_[part]);
      lv2_atom_forge_key(&forge_, patchValue_);
      lv2_atom_forge_path(&forge_, path ? path->c_str() : "", path ? static_cast<uint32_t>(path->size()) : 0);
      lv2_atom_forge_pop(&forge_, &frame);
    }
  }
  lv2_atom_forge_pop(&forge_, &sequence_);
  forging_ = false;
}

LV2_Worker_Status TuningFiles::workResponse(uint32_t size, const void* data) {
  if (size != sizeof(Tuning*)) return LV2_WORKER_ERR_UNKNOWN;
  Tuning* tuning = nullptr;
  memcpy(&tuning, data, sizeof tuning);
  Tuning* old = current_;
  install(tuning);
  // The one replaced is freed off the audio thread.
  if (old) {
    uint8_t message[sizeof(Request) + sizeof old];
    const Request r{kFree, 0};
    memcpy(message, &r, sizeof r);
    memcpy(message + sizeof r, &old, sizeof old);
    // Should the host refuse the request, the table is left unfreed rather
    // than freed on this thread.
    if (schedule_) schedule_->schedule_work(schedule_->handle, sizeof message, message);
  }
  return LV2_WORKER_SUCCESS;
}

void TuningFiles::install(Tuning* tuning) {
  player_.setScale(tuning->scale);
  current_ = tuning;
  reportDue_ = true;
}

// --- the worker ----------------------------------------------------------------

TuningFiles::Tuning* TuningFiles::make(const play::ScaleSource& files, std::string& why) const {
  auto tuning = std::make_unique<Tuning>();
  if (!files.build(tuning->scale, why)) return nullptr;
  tuning->path[kScale] = files.path(play::ScaleSource::kScale);
  tuning->path[kKeymap] = files.path(play::ScaleSource::kKeymap);
  return tuning.release();
}

LV2_Worker_Status TuningFiles::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                    uint32_t size, const void* data) {
  Request r;
  if (size < sizeof r) return LV2_WORKER_ERR_UNKNOWN;
  memcpy(&r, data, sizeof r);
  const auto* rest = static_cast<const char*>(data) + sizeof r;
  const uint32_t restSize = size - static_cast<uint32_t>(sizeof r);
  if (r.kind == kFree) {
    Tuning* old = nullptr;
    if (restSize != sizeof old) return LV2_WORKER_ERR_UNKNOWN;
    memcpy(&old, rest, sizeof old);
    delete old;
    return LV2_WORKER_SUCCESS;
  }
  if (r.part > kKeymap) return LV2_WORKER_ERR_UNKNOWN;
  const Part part = static_cast<Part>(r.part);
  const char* what = play::ScaleSource::partName(part);
  if (r.kind == kPathTooLong) {
    log(true, std::string("a ") + what + " path longer than " + std::to_string(kLongestPath) +
                  " bytes; the tuning stays as it was");
    return LV2_WORKER_SUCCESS;
  }
  if (r.kind != kLoad || restSize == 0 || rest[restSize - 1] != '\0') return LV2_WORKER_ERR_UNKNOWN;
  const std::string path(rest);
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    play::ScaleSource files = files_;
    std::string why;
    Tuning* tuning = nullptr;
    if (!files.load(part, path, why) || (tuning = make(files, why)) == nullptr) {
      log(true, std::string("cannot use the ") + what + " " + path + ": " + why + "; the tuning stays as it was");
      return LV2_WORKER_SUCCESS;
    }
    if (respond(handle, sizeof tuning, &tuning) != LV2_WORKER_SUCCESS) {
      delete tuning;
      log(true, std::string("the host took no response for the ") + what + " " + path + "; the tuning stays as it was");
      return LV2_WORKER_ERR_NO_SPACE;
    }
    files_ = std::move(files);
    log(false, std::string(path.empty() ? "no " : "") + what + (path.empty() ? "" : " " + path) + " in use");
  } catch (const std::exception& e) {
    log(true, std::string("cannot use the ") + what + " " + path + ": " + e.what());
  }
  return LV2_WORKER_SUCCESS;
}

// --- state ---------------------------------------------------------------------

LV2_State_Status TuningFiles::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                   const LV2_Feature* const* features) {
  const auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
  const auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
  std::string paths[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths[kScale] = files_.path(play::ScaleSource::kScale);
    paths[kKeymap] = files_.path(play::ScaleSource::kKeymap);
  }
  for (Part part : {kScale, kKeymap}) {
    if (paths[part].empty()) continue;  // no file: the default, stored as nothing
    char* mapped = mapPath ? mapPath->abstract_path(mapPath->handle, paths[part].c_str()) : nullptr;
    const char* value = mapped ? mapped : paths[part].c_str();
    const LV2_State_Status status =
        store(handle, uris_[part], value, strlen(value) + 1, atomPath_, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (mapped) {
      if (freePath) {
        freePath->free_path(freePath->handle, mapped);
      } else {
        free(mapped);
      }
    }
    if (status != LV2_STATE_SUCCESS) return status;
  }
  return LV2_STATE_SUCCESS;
}

LV2_State_Status TuningFiles::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                      const LV2_Feature* const* features) {
  const auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
  const auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    play::ScaleSource files;
    for (Part part : {kScale, kKeymap}) {
      size_t size = 0;
      uint32_t type = 0, flags = 0;
      const auto* value = static_cast<const char*>(retrieve(handle, uris_[part], &size, &type, &flags));
      std::string path;
      if (value && size > 0 && (type == atomPath_ || type == atomString_) && memchr(value, '\0', size)) {
        char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, value) : nullptr;
        path = absolute ? absolute : value;
        if (absolute) {
          if (freePath) {
            freePath->free_path(freePath->handle, absolute);
          } else {
            free(absolute);
          }
        }
      }
      std::string why;
      if (!files.load(part, path, why)) {
        log(true, std::string("cannot use the saved ") + play::ScaleSource::partName(part) + " " + path + ": " + why +
                      "; the tuning stays as it was");
        return LV2_STATE_SUCCESS;
      }
    }
    std::string why;
    Tuning* tuning = make(files, why);
    if (tuning == nullptr) {
      log(true, "cannot use the saved tuning: " + why + "; the tuning stays as it was");
      return LV2_STATE_SUCCESS;
    }
    files_ = std::move(files);
    // Restoring is never at the same time as run(): the tables change hands here.
    delete current_;
    install(tuning);
  } catch (const std::exception& e) {
    log(true, std::string("cannot restore the tuning: ") + e.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
  return LV2_STATE_SUCCESS;
}

}  // namespace lv2tuning
