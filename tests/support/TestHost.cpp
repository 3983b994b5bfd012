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

TestHost::TestHost(const std::string& objectName, float sampleRate) : sampleRate_(sampleRate) {
  std::string error;
  class_ = standin::loadPlugin(pluginPath(objectName), error);
  EXPECT_NE(class_, nullptr) << error;
  standin::resetAllocator();
  standin::setConsoleSink(&TestHost::capture, this);
  standin::setSampleRate(sampleRate);
}

TestHost::~TestHost() {
  destroy();
  standin::setConsoleSink(nullptr, nullptr);
  standin::resetAllocator();
}

bool TestHost::create() {
  if (class_ == nullptr) return false;
  instance_ = standin::createInstance(class_);
  if (instance_ == nullptr) return false;
  generators_.assign(static_cast<size_t>(standin::inletCount(instance_)), nullptr);
  signalTime_.assign(generators_.size(), 0);
  return true;
}

void TestHost::sendFloat(int inlet, double value) { standin::sendFloat(instance_, inlet, value); }
void TestHost::sendInt(int inlet, int32_t value) { standin::sendInt(instance_, inlet, value); }
void TestHost::sendBang(int inlet) {
  if (!standin::sendBang(instance_, inlet)) lines_.push_back("error: no method for 'bang'");
}
void TestHost::sendList(const std::string& selector, const std::vector<Atom>& atoms, int inlet) {
  if (!standin::sendList(instance_, inlet, selector.c_str(), atoms)) {
    lines_.push_back("error: no method for '" + selector + "'");
  }
}

void TestHost::connect(int inlet, std::function<float(long)> generator) {
  generators_.at(static_cast<size_t>(inlet)) = std::move(generator);
  signalTime_.at(static_cast<size_t>(inlet)) = 0;
}

void TestHost::disconnect(int inlet) { generators_.at(static_cast<size_t>(inlet)) = nullptr; }

void TestHost::dsp(float sampleRate, int vectorSize) {
  std::vector<int16_t> connections;
  for (const auto& generator : generators_) connections.push_back(generator ? 1 : 0);
  vectorSize_ = vectorSize;
  standin::startDsp(instance_, sampleRate, vectorSize, connections);
}

std::vector<std::vector<float>> TestHost::run(int count) {
  const int outlets = standin::outletCount(instance_);
  std::vector<std::vector<float>> out(static_cast<size_t>(outlets));
  for (int v = 0; v < count; ++v) {
    for (size_t i = 0; i < generators_.size(); ++i) {
      if (!generators_[i]) continue;
      float* vector = standin::inletVector(instance_, static_cast<int>(i));
      for (int s = 0; s < vectorSize_; ++s) vector[s] = generators_[i](signalTime_[i] + s);
      signalTime_[i] += vectorSize_;
    }
    standin::runVector(instance_);
    for (int j = 0; j < outlets; ++j) {
      const float* vector = standin::outletVector(instance_, j);
      out[static_cast<size_t>(j)].insert(out[static_cast<size_t>(j)].end(), vector, vector + vectorSize_);
    }
  }
  return out;
}

std::vector<float> TestHost::render(long samples, int vectorSize) {
  if (vectorSize_ < 0) dsp(sampleRate_, vectorSize);
  const long vectors = vectorSize_ > 0 ? (samples + vectorSize_ - 1) / vectorSize_ : 0;
  auto out = run(static_cast<int>(vectors));
  return out.empty() ? std::vector<float>{} : out[0];
}

void TestHost::destroy() {
  if (instance_ == nullptr) return;
  standin::destroyInstance(instance_);
  instance_ = nullptr;
}

std::vector<std::string> TestHost::allocatorProblems() const { return standin::allocatorProblems(true); }

void TestHost::capture(standin::ConsoleKind kind, const char* text, void* context) {
  auto* self = static_cast<TestHost*>(context);
  self->lines_.push_back(kind == standin::ConsoleKind::Error ? std::string("error: ") + text : std::string(text));
}

}  // namespace testhost
