// The three commands of maxhost and what the command line hands them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace maxhost {

enum ExitStatus { kOk = 0, kFailed = 1, kUsage = 2, kAllocator = 3 };

// The command line as given; words are checked by the command that uses them.
struct Options {
  std::string plugin;
  std::string score;
  std::string sr = "44100";
  std::string vs = "64";
  std::string length;
  bool lengthGiven = false;  // else the score decides
  std::string out;
  bool outGiven = false;  // -o '' is refused, not taken as "not written"
  std::string from = "0";
  std::string gain = "0";  // dB
  std::vector<std::string> args;
  std::vector<std::string> failAlloc;
  std::vector<std::string> paths;
  int instances = 1;
  int repeat = 5;
  bool quiet = false;
};

// A failure that ends the run with a status after a "maxhost: " line.
struct Exit {
  int status;
  std::string message;
};

// Each returns the exit status or throws Exit.
int render(const Options& o);
int bench(const Options& o);
int info(const Options& o);

}  // namespace maxhost
