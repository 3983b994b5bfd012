// The VST3 Mandolin's state as a host keeps it: loaded from a stream that
// hands over a few bytes at a time, and saved into one that takes a few at
// a time, as VST3 allows (a stream reads and writes "up to" the count). The
// plug-in is loaded from its bundle and driven through the framework's own
// VST3 declarations; nothing else of a host is needed for its state.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#ifndef MANDOLIN_VST3
#error "MANDOLIN_VST3 names the VST3 Mandolin's shared object"
#endif

namespace {

// A stream's methods as a host lays them out: IUnknown's, then its own.
struct StreamMethods {
  v3_funknown unknown;
  v3_bstream stream;
};

// A memory stream of `chunk` bytes at most per read or write.
struct Stream {
  const StreamMethods* methods;
  std::string bytes;
  size_t at = 0;
  int32_t chunk = 7;

  static Stream* self(void* s) { return static_cast<Stream*>(s); }
  static v3_result V3_API query(void*, const v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static v3_result V3_API read(void* s, void* buffer, int32_t count, int32_t* done) {
    Stream* st = self(s);
    const size_t n = std::min({static_cast<size_t>(count), static_cast<size_t>(st->chunk), st->bytes.size() - st->at});
    std::copy_n(st->bytes.data() + st->at, n, static_cast<char*>(buffer));
    st->at += n;
    if (done != nullptr) *done = static_cast<int32_t>(n);
    return V3_OK;
  }
  static v3_result V3_API write(void* s, void* buffer, int32_t count, int32_t* done) {
    Stream* st = self(s);
    const int32_t n = std::min(count, st->chunk);
    st->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    if (done != nullptr) *done = n;
    return V3_OK;
  }
  static v3_result V3_API seek(void*, int64_t, int32_t, int64_t*) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API tell(void* s, int64_t* pos) {
    *pos = static_cast<int64_t>(self(s)->at);
    return V3_OK;
  }

  explicit Stream(std::string b = {}, int32_t c = 7) : methods(&kMethods), bytes(std::move(b)), chunk(c) {}
  v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }

  static const StreamMethods kMethods;
};

const StreamMethods Stream::kMethods = {{Stream::query, Stream::ref, Stream::ref},
                                        {Stream::read, Stream::write, Stream::seek, Stream::tell}};

class Vst3State : public testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(MANDOLIN_VST3, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
    auto factoryOf = reinterpret_cast<void* (*)()>(dlsym(library_, "GetPluginFactory"));
    ASSERT_TRUE(entry != nullptr && factoryOf != nullptr);
    ASSERT_TRUE(entry(library_));
    auto** factory = static_cast<v3_plugin_factory**>(factoryOf());
    ASSERT_NE(factory, nullptr);
    factory_ = factory;
    v3_plugin_factory* f = v3_cpp_obj(factory);
    for (int32_t i = 0; i < f->num_classes(factory) && component_ == nullptr; ++i) {
      v3_class_info info{};
      ASSERT_EQ(f->get_class_info(factory, i, &info), V3_OK);
      if (std::string(info.category) != "Audio Module Class") continue;
      void* made = nullptr;
      ASSERT_EQ(f->create_instance(factory, info.class_id, v3_component_iid, &made), V3_OK);
      component_ = static_cast<v3_component**>(made);
    }
    ASSERT_NE(component_, nullptr);
    ASSERT_EQ(cpp()->base.initialize(component_, nullptr), V3_OK);
  }

  void TearDown() override {
    if (component_ != nullptr) {
      cpp()->base.terminate(component_);
      cpp()->unref(component_);
    }
    // The factory is the host's to release, as a host does when it is done.
    if (factory_ != nullptr) v3_cpp_obj_unref(factory_);
    if (library_ != nullptr) {
      if (auto exit = reinterpret_cast<bool (*)()>(dlsym(library_, "ModuleExit"))) exit();
      dlclose(library_);
    }
  }

  v3_component_cpp* cpp() { return reinterpret_cast<v3_component_cpp*>(*component_); }

  std::string saved(int32_t chunk) {
    Stream out({}, chunk);
    EXPECT_EQ(cpp()->comp.get_state(component_, out.handle()), V3_OK);
    return out.bytes;
  }

  void* library_ = nullptr;
  v3_component** component_ = nullptr;
  v3_plugin_factory** factory_ = nullptr;
};

// The framework's own layout: key and value, each ended by a zero byte,
// between markers, and 0xfe at the end.
std::string stateWith(const std::string& scale, const std::string& gain) {
  using namespace std::string_literals;
  return "__dpf_state_begin__\0scale\0"s + scale + "\0__dpf_state_end__\0__dpf_parameters_begin__\0gain\0"s + gain +
         "\0__dpf_parameters_end__\0\xfe"s;
}

// A tuning file and a parameter through a stream of 7 bytes a read: both
// arrive whole (a byte left over from the read before, taken for the end of
// a key or a value, cut it in two, and the rest set nothing).
TEST_F(Vst3State, LoadsFromAStreamOfFewBytesAtATime) {
  const std::filesystem::path scl = std::filesystem::temp_directory_path() / "vst3-state-test-19edo.scl";
  {
    std::ofstream f(scl);
    f << "! 19 equal steps\n19 equal steps of the octave\n19\n";
    for (int i = 1; i <= 19; ++i) f << 1200.0 * i / 19 << "\n";
  }
  for (int32_t chunk : {1, 7, 64, 511}) {
    Stream in(stateWith(scl.string(), "-6.5"), chunk);
    ASSERT_EQ(cpp()->comp.set_state(component_, in.handle()), V3_OK) << chunk;
    const std::string state = saved(1 << 20);
    EXPECT_NE(state.find(std::string("scale") + '\0' + scl.string() + '\0'), std::string::npos) << chunk;
    EXPECT_NE(state.find(std::string("gain") + '\0' + "-6.5" + '\0'), std::string::npos) << chunk;
    Stream none(stateWith("", "0"), chunk);
    ASSERT_EQ(cpp()->comp.set_state(component_, none.handle()), V3_OK);
  }
  std::filesystem::remove(scl);
}

// Saved into a stream that takes 7 bytes a write: the same bytes as into
// one that takes them all (each write went on from the start again).
TEST_F(Vst3State, SavesIntoAStreamOfFewBytesAtATime) {
  const std::string whole = saved(1 << 20);
  ASSERT_GT(whole.size(), 100u);
  EXPECT_EQ(saved(7), whole);
  EXPECT_EQ(saved(1), whole);
}

}  // namespace
