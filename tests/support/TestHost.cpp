// Test harness over the stand-in host libraries.
#include "TestHost.h"

#include <gtest/gtest.h>

#include "PluginLoader.h"

namespace testhost {

std::string pluginPath(const std::string& objectName) {
#if defined(_WIN32)
  return std::string(PLUGIN_DIR) + "/" + objectName + ".mxe";
#else
  return std::string(PLUGIN_DIR) + "/" + objectName + ".so";
#endif
}

void discardConsole(standin::ConsoleKind, const char*, void*) {}

standin::Class* prepare(const std::string& objectName, std::string& error, float sampleRate, standin::ConsoleSink sink,
                        void* context) {
  standin::Class* cls = standin::loadPlugin(pluginPath(objectName), error);
  // The reset and the new sink come after the load, so allocator records start afresh here and
  // lines printed while loading do not reach `sink`. These steps run even when the load failed and
  // cls is null.
  standin::resetAllocator();
  standin::setConsoleSink(sink, context);
  standin::setSampleRate(sampleRate);
  return cls;
}

namespace {
standin::Class* prepareOrFail(const std::string& objectName, float sampleRate, standin::ConsoleSink sink,
                              void* context) {
  std::string error;
  standin::Class* cls = prepare(objectName, error, sampleRate, sink, context);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // the test is marked failed and the null class still goes on to the caller.
  EXPECT_NE(cls, nullptr) << error;
  return cls;
}
}  // namespace

// driver_ is declared before lines_, so lines_ does not exist yet while prepareOrFail runs;
// nothing may print to capture() until the constructor is done.
TestHost::TestHost(const std::string& objectName, float sampleRate)
    : sampleRate_(sampleRate), driver_(prepareOrFail(objectName, sampleRate, &TestHost::capture, this)) {}

TestHost::~TestHost() {
  // The instance goes first, while the sink can still record what it prints. The sink holds
  // `this`, so it must be unhooked before the object is gone.
  destroy();
  standin::setConsoleSink(nullptr, nullptr);
  standin::resetAllocator();
}

bool TestHost::create() { return driver_.create(sampleRate_); }

void TestHost::sendFloat(int inlet, double value) { driver_.sendFloat(inlet, value); }
void TestHost::sendInt(int inlet, int32_t value) { driver_.sendInt(inlet, value); }
void TestHost::sendBang(int inlet) {
  // A refused message is recorded in the form of a console error, so tests find it through
  // lines().
  if (!driver_.sendBang(inlet)) lines_.push_back("error: no method for 'bang'");
}
void TestHost::sendList(const std::string& selector, const std::vector<Atom>& atoms, int inlet) {
  if (!driver_.sendList(inlet, selector, atoms)) lines_.push_back("error: no method for '" + selector + "'");
}

void TestHost::connect(int inlet, std::function<float(long)> generator) {
  // Adapts the one-argument generator to the driver's form: the sample number is passed on and the
  // double is ignored.
  connect(inlet, standin::Generator([generator = std::move(generator)](int64_t n, double) {
            return generator(static_cast<long>(n));
          }));
}
void TestHost::connect(int inlet, standin::Generator generator) { driver_.connect(inlet, std::move(generator)); }

void TestHost::disconnect(int inlet) { driver_.disconnect(inlet); }

void TestHost::dsp(float sampleRate, int vectorSize) { driver_.dsp(sampleRate, vectorSize); }

std::vector<std::vector<float>> TestHost::run(int count) {
  const int outlets = driver_.outlets();
  const int n = driver_.vectorSize();
  std::vector<std::vector<float>> out(static_cast<size_t>(outlets));
  for (int v = 0; v < count; ++v) {
    driver_.run();
    for (int j = 0; j < outlets; ++j) {
      const float* vector = driver_.outlet(j);
      out[static_cast<size_t>(j)].insert(out[static_cast<size_t>(j)].end(), vector, vector + n);
    }
  }
  return out;
}

std::vector<float> TestHost::render(long samples, int vectorSize) {
  // Once the driver has started, its own vector size holds and `vectorSize` is ignored, which is
  // why n is read back afterwards.
  if (!driver_.started()) dsp(sampleRate_, vectorSize);
  const int n = driver_.vectorSize();
  // Rounds up to whole vectors: 100 samples at size 64 take 2 vectors and return 128 samples. A
  // size of 0 runs none instead of dividing by zero.
  const long vectors = n > 0 ? (samples + n - 1) / n : 0;
  auto out = run(static_cast<int>(vectors));
  return out.empty() ? std::vector<float>{} : out[0];
}

void TestHost::destroy() { driver_.destroy(); }

std::vector<std::string> TestHost::allocatorProblems() const { return standin::allocatorProblems(true); }

void TestHost::capture(standin::ConsoleKind kind, const char* text, void* context) {
  auto* self = static_cast<TestHost*>(context);
  self->lines_.push_back(kind == standin::ConsoleKind::Error ? std::string("error: ") + text : std::string(text));
}

}  // namespace testhost
