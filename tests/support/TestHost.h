// Drives one plug-in instance through the stand-in host libraries, the way
// the command-line host does, for the object tests: creation, messages,
// "dsp", signal inputs, vectors, console capture and the allocator check.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Driver.h"
#include "HostRuntime.h"

namespace testhost {

// Path of a built plug-in, e.g. pluginPath("mandolin~").
std::string pluginPath(const std::string& objectName);

// A console sink that drops every line, for tests that print a great deal.
void discardConsole(standin::ConsoleKind kind, const char* text, void* context);

// The set-up every test that drives plug-ins shares: loads the plug-in (once
// per process), resets the allocator, sends the console to `sink` and makes
// sys_getsr() report `sampleRate`. Null (with `error` set) when the plug-in
// cannot be loaded.
standin::Class* prepare(const std::string& objectName, std::string& error, float sampleRate = 44100.0f,
                        standin::ConsoleSink sink = &discardConsole, void* context = nullptr);

class TestHost {
 public:
  // Loads the plug-in (once per process), resets the allocator, captures
  // the console. Fails the current test if the plug-in cannot be loaded.
  explicit TestHost(const std::string& objectName, float sampleRate = 44100.0f);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Creates the instance (after any failAllocation calls); false if the new
  // routine returned none.
  bool create();
  standin::Instance* instance() const { return driver_.instance(); }
  standin::Driver& driver() { return driver_; }
  // The instance record, for tests that look at fields.
  template <class O>
  O& object() const {
    return *static_cast<O*>(standin::instanceObject(driver_.instance()));
  }

  void sendFloat(int inlet, double value);
  void sendInt(int inlet, int32_t value);
  void sendBang(int inlet = 0);
  void sendList(const std::string& selector, const std::vector<Atom>& atoms, int inlet = 0);

  // Connects a signal to an inlet: generator(n) gives sample n counted from
  // the first vector after the connection. Takes effect at the next dsp().
  void connect(int inlet, std::function<float(long)> generator);
  void connect(int inlet, standin::Generator generator);
  void disconnect(int inlet);
  // Sends "dsp" with the current connections.
  void dsp(float sampleRate, int vectorSize);
  // Runs `count` vectors; returns the samples of every outlet, appended.
  std::vector<std::vector<float>> run(int count);
  // Convenience: dsp() at the creation rate and `vectorSize` if not yet
  // started, then the first outlet of `samples` samples (whole vectors).
  std::vector<float> render(long samples, int vectorSize = 64);

  // Destroys the instance now (the destructor does it otherwise).
  void destroy();
  // Console lines since creation: post() lines as printed, error() lines
  // prefixed with "error: ".
  const std::vector<std::string>& lines() const { return lines_; }
  void clearLines() { lines_.clear(); }
  // Allocator problems after destroy() (empty = clean).
  std::vector<std::string> allocatorProblems() const;

 private:
  static void capture(standin::ConsoleKind kind, const char* text, void* context);

  float sampleRate_;
  standin::Driver driver_;
  std::vector<std::string> lines_;
};

}  // namespace testhost
