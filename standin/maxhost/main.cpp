// maxhost: loads a plug-in, creates an instance, plays a score to it and
// writes what its outlets produce (render), describes its class (info) or
// times its signal chain (bench). This file holds the command line.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "CommandSetup.h"
#include "Commands.h"
#include "Interrupt.h"
#include "Platform.h"

using namespace maxhost;

namespace {

const char* kScoreHelp = R"(Scores: one event per line, '#' starts a comment.
  TIME [INLET:] MESSAGE
  TIME     0.25 or 0.25s (seconds), 250ms, 11025smp (sample index); seconds
           become round(t x --sr), half away from zero (a warning when a
           !dsp at time 0 runs at another rate)
  INLET:   the inlet the message arrives at (0 = left, the default)
  MESSAGE  220 (int), 220.0 / 1e-3 / nan / inf / -inf (float), bang,
           WORD ATOMS... (a named message; atoms are ints, floats or symbols;
           an integer beyond 32 bits is a float), or a signal connection:
           ~const V | ~sine FREQ [AMP [OFFSET]] | ~ramp FROM TO DUR | ~off
           (every connection change sends "dsp" again before the next vector)
  !dsp [HZ [VS]]  restart audio, optionally at a new rate and vector size
                  (VS 0 only at time 0: later it would stop time; refused)
  !end            stop computing here (a shorter --length wins)
Without --length a score may run an hour at most (to its !end, or its last
event plus 2 s); a longer one is refused, naming the event that sets its end.
Unbound messages print "error: NAME: no method for 'SELECTOR'".
PLUGIN, in this order: a path with a folder in it (build/plugins/bowed~.so);
the name of a file in the current folder (bowed~.so, loaded as ./bowed~.so,
so such a file comes first); else an object name (bowed~), looked for as
NAME.so (NAME.mxe on Windows) in the --path folders in order, then in the
plugins folder next to the program. A plug-in file must be a regular file, not a FIFO or device.
--arg: the classes declare one optional float; a word that is not a number,
or a word beyond the declared arguments, gets a warning and is ignored (the
new routine takes no arguments, so an accepted number changes nothing).
--vs 0: 100 calls with a vector size of 0 after the time-0 events; no samples.
Exit status: 0 done, 1 could not run or write, 2 bad command line, score or
plug-in file, 3 the host allocator found a block not returned, returned twice
or returned with another size, 128+N stopped by signal N (130 SIGINT, 143
SIGTERM; what was rendered is written out, beside FILE as FILE.PID.part when
FILE is there already: a partial render never replaces a file).)";

const char* kTopHelp = R"(Common options of render and bench (each command's --help lists them all):
  --sr HZ        sample rate (default 44100)
  --vs N         signal vector size, 0 allowed (default 64)
  --length DUR   signal to compute: 2, 2s, 250ms, 88200smp (default: to the
                 score's !end; without one its last event plus 2 s)
  --path DIR     folder to look for plug-ins in (repeatable)
  --quiet        no progress or summary lines
  -o FILE        render: FILE.wav (32-bit float), FILE.f32 (raw), - (stdout)
  --gain DB      render: level change of the written samples only
  --repeat N     bench: timed runs, median and spread reported (default 5)
PLUGIN, first match: a path with a folder in it; a file of that name in the
current folder (loaded as ./NAME); an object name (mandolin~) in the --path
folders in order, then in the plugins folder next to the program.
Exit status: 0 done, 1 could not run or write, 2 bad command line, score or
plug-in file, 3 the host allocator found a problem, 128+N stopped by signal
N (130 SIGINT, 143 SIGTERM).
Run 'maxhost COMMAND --help' for every option and the score format.)";

// A line naming what was not understood, with the likely word meant: the
// first word that is neither a command nor an option of the command given.
std::string explainParseError(const CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  if (argc < 2 || argv[1][0] == '-') {
    return std::string(argc < 2 ? "no command given" : "'" + std::string(argv[1]) + "' before the command") +
           " (the commands: render, info, bench)";
  }
  const std::string command = argv[1];
  const CLI::App* sub = nullptr;
  for (const CLI::App* s : app.get_subcommands({})) {
    if (s->get_name() == command) sub = s;
  }
  if (sub == nullptr) {
    const std::string meant = closestName(command, commands);
    return "unknown command '" + command + "'" + (meant.empty() ? "" : "; did you mean '" + meant + "'?");
  }
  std::vector<std::string> options;
  for (const CLI::Option* option : sub->get_options()) {
    for (const auto& name : option->get_lnames()) options.push_back("--" + name);
  }
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word.rfind("--", 0) != 0) continue;
    word = word.substr(0, word.find('='));
    if (std::find(options.begin(), options.end(), word) != options.end()) continue;
    const std::string meant = closestName(word, options);
    return command + ": unknown option '" + word + "'" + (meant.empty() ? "" : "; did you mean '" + meant + "'?");
  }
  // The parser's own texts, said as the host says everything else.
  const std::string what = e.what();
  auto startsWith = [&](const std::string& head) { return what.rfind(head, 0) == 0; };
  auto endsWith = [&](const std::string& tail) {
    return what.size() >= tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0;
  };
  const std::string usage = "maxhost " + command + (command == "info" ? " PLUGIN" : " PLUGIN [SCORE] [options]");
  const size_t colon = what.find(": ");
  const std::string head = what.substr(0, colon);  // an option's or a word's name
  if (const size_t at = what.find(": At Most ");
      at != std::string::npos && what.find(" but received ") != std::string::npos) {
    return head + ": given " + what.substr(what.rfind(' ') + 1) + " times (it takes one)";
  }
  if (colon != std::string::npos && endsWith(" missing") && what.find(" required ") != std::string::npos) {
    const std::string rest = what.substr(0, what.size() - 8);
    return head + ": expected " + rest.substr(rest.rfind(' ') + 1) + " after it";
  }
  if (endsWith(" is required"))
    return command + ": no " + what.substr(0, what.size() - 12) + " given (write " + usage + ")";
  if (startsWith("The following argument") && what.find("not expected: ") != std::string::npos) {
    std::string word = what.substr(what.find("not expected: ") + 14);
    word = word.substr(0, word.find(' '));
    if (word.size() > 1 && word[0] == '-') return command + ": unknown option '" + word + "'";
    return command + ": '" + word + "': one word too many (write " + usage + ")";
  }
  if (startsWith("Could not convert: ") && what.find(" = ") != std::string::npos) {
    const std::string rest = what.substr(19);
    const size_t equals = rest.find(" = ");
    return rest.substr(0, equals) + ": '" + rest.substr(equals + 3) + "': not a whole number";
  }
  return what;
}

const char* kBenchHelp = R"(bench drives K instances with the score, vector by vector, writes nothing,
N times (--repeat) with fresh instances, and prints last, one "name: value" a
line, per instance (the median run; min and max of all runs):
  ns_per_sample       processor time per sample of one instance, in the
                      object's own routines
  ns_per_sample_min, ns_per_sample_max   the same, fastest and slowest run
  host_ns_per_sample  the host's own work per sample: events, "dsp", the
                      signals it generates for connected inlets (~sine)
  realtime_factor     seconds of signal per second of the object's time
  instances_per_core  instances one core could run in real time at the rate
  bytes_per_instance  host-allocator bytes held after creation + the record
  cpu_seconds         processor time of the timed vectors, all instances)";

void addRunOptions(CLI::App& cmd, Options& o) {
  cmd.add_option("PLUGIN", o.plugin, "plug-in file or object name (e.g. mandolin~; the search order is below)")
      ->required();
  cmd.add_option("SCORE", o.score, "score file, - for standard input; none: only \"dsp\" is sent");
  cmd.add_option("--sr", o.sr, "sample rate reported by sys_getsr and given at \"dsp\", Hz (default 44100)")
      ->type_name("HZ");
  cmd.add_option("--vs", o.vs, "signal vector size, 0 allowed (default 64)")->type_name("N");
  cmd.add_option_function<std::string>(
         "--length",
         [&o](const std::string& word) {
           o.length = word;
           o.lengthGiven = true;
         },
         "signal to compute: 2, 2s, 250ms, 88200smp, rounded up to whole vectors (default: to the score's !end; "
         "without one, its last event plus 2 s; an empty score 2 s)")
      ->type_name("DUR");
  cmd.add_option("--arg", o.args, "creation argument typed after the object name (repeatable)")
      ->type_name("WORD")
      ->allow_extra_args(false);
  cmd.add_option("--fail-alloc", o.failAlloc, "the N-th t_getbytes call (1 = first) returns null (repeatable)")
      ->type_name("N")
      ->allow_extra_args(false);
  cmd.add_flag("--quiet", o.quiet, "no progress or summary lines");
  cmd.add_option("--path", o.paths, "folder to look for plug-ins in (repeatable)")
      ->type_name("DIR")
      ->allow_extra_args(false);
  cmd.footer(kScoreHelp);
}

}  // namespace

int main(int argc, char** argv) {
  setTextStreamsBinary();
  CLI::App app{
      "maxhost: the command-line host. Loads a plug-in, creates one instance, delivers a score's timed\n"
      "messages and signals, runs the signal chain offline and writes what the outlets produce."};
  app.name("maxhost");
  // The same options everywhere: "/..." is a path, never an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  Options o;

  CLI::App* renderCmd = app.add_subcommand("render", "run a score, write the outlets");
  addRunOptions(*renderCmd, o);
  renderCmd
      ->add_option("--gain", o.gain,
                   "level change in dB applied to the written samples only, e.g. -42 (default 0: unchanged); a "
                   "sample it takes beyond the float range is written as the largest float and counted")
      ->type_name("DB");
  CLI::Option* outOption =
      renderCmd
          ->add_option("-o,--out", o.out,
                       "FILE.wav: 32-bit float WAV, one channel per outlet; FILE.f32: raw little-endian floats "
                       "interleaved by outlet; -: raw to standard output (default: not written). A regular file "
                       "is written as FILE.PID.part and renamed to FILE when done (on Windows a new file only); "
                       "a link or a device is written through")
          ->type_name("FILE");

  CLI::App* infoCmd =
      app.add_subcommand("info", "describe the class: inlets, outlets, bound messages, assistance texts");
  infoCmd->add_option("PLUGIN", o.plugin, "plug-in file or object name")->required();
  infoCmd->add_option("--path", o.paths, "folder to look for plug-ins in (repeatable)")
      ->type_name("DIR")
      ->allow_extra_args(false);

  CLI::App* benchCmd = app.add_subcommand(
      "bench", "time the signal chain: per-instance ns_per_sample, realtime_factor, instances_per_core");
  addRunOptions(*benchCmd, o);
  benchCmd->footer(std::string(kBenchHelp) + "\n" + kScoreHelp);
  benchCmd->add_option("--instances", o.instances, "independent instances driven by the same score (default 1)")
      ->type_name("K");
  benchCmd
      ->add_option("--repeat", o.repeat,
                   "timed runs, each with fresh instances; the median and the spread are "
                   "reported (default 5)")
      ->type_name("N");
  benchCmd->add_option("--from", o.from, "time only the vectors from this time on; the score still runs from 0")
      ->type_name("DUR");
  app.footer(kTopHelp);
  app.add_flag_callback(
      "--version",
      [] {
        printf("maxhost %s\n", MAXHOST_VERSION);
        throw CLI::Success();
      },
      "print the version and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::Success&) {
    return kOk;
  } catch (const CLI::ParseError& e) {
    say(explainParseError(app, argc, argv, e));
    say("run 'maxhost --help' for usage");
    return kUsage;
  }

  o.outGiven = outOption->count() > 0;
  catchInterrupts();
  try {
    if (*renderCmd) return render(o);
    if (*benchCmd) return bench(o);
    return info(o);
  } catch (const Exit& e) {
    say(e.message);
    return e.status;
  }
}
