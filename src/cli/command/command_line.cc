// ReadCommandLine: getopt_long over the options, then the five positional
// arguments.
#include "cli/command/command_line.h"

#include <errno.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command/argument_conversion.h"
#include "cli/command/console.h"
#include "cli/command/failure_report.h"
#include "cli/worker/limit_defaults.h"

#ifndef DORVIK_VERSION
#define DORVIK_VERSION "unknown"
#endif

namespace {

constexpr char kDefaultOutputFile[] = "filtered.tif";

// Values above these are refused rather than wrapped or saturated: a day of
// CPU time, and a pebibyte of address space, far beyond any picture.
constexpr unsigned long long kLargestTimeLimit = 86400;
constexpr unsigned long long kLargestMemoryLimit = 1ULL << 30;
constexpr unsigned long long kLargestThreadCount = 1024;

enum LongOnly : int {
  kAllPages = 256,
  kTimeLimit,
  kMemoryLimit,
  kStrict,
  kGrey,
  kOrient,
  kCentred,
  kAuto,
  kDespeckle,
  kVersion
};

const option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"threads", required_argument, nullptr, 'j'},
    {"all-pages", no_argument, nullptr, kAllPages},
    {"time-limit", required_argument, nullptr, kTimeLimit},
    {"memory-limit", required_argument, nullptr, kMemoryLimit},
    {"strict", no_argument, nullptr, kStrict},
    {"grey", no_argument, nullptr, kGrey},
    {"gray", no_argument, nullptr, kGrey},
    {"orient", no_argument, nullptr, kOrient},
    {"centred", no_argument, nullptr, kCentred},
    {"auto", no_argument, nullptr, kAuto},
    {"despeckle", required_argument, nullptr, kDespeckle},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The leading "+" stops at the first argument that is not an option (no
// permutation, whatever POSIXLY_CORRECT says), the ":" reports a missing value
// apart from an unknown option.
constexpr char kShortOptions[] = "+:o:j:h";

void PrintOptions() {
  PrintLine("Options, before input_file:");
  PrintLine("  -o, --output=FILE         write the TIFF to FILE, not \"filtered.tif\"");
  PrintLine(
      "  -j, --threads=N           binarize and encode on at most N threads (default: one per "
      "CPU)");
  PrintLine("      --all-pages           binarize every page into a multi-page TIFF");
  std::printf("      --time-limit=SECONDS  decoder CPU time, plus %llu s per MiB of input (%u)\n",
              static_cast<unsigned long long>(kCpuSecondsPerInputMebibyte),
              static_cast<unsigned>(kDefaultTimeLimitSeconds));
  std::printf(
      "      --memory-limit=MIB    decoder address space (%llu GiB + %llu B per input byte)\n",
      static_cast<unsigned long long>(kDefaultMemoryFloorGibibytes),
      static_cast<unsigned long long>(kMemoryPerInputByte));
  std::fflush(stdout);
  PrintLine("      --strict              fail if decoding printed a message or left pages unread");
  PrintLine("      --grey, --gray        turn colour, palette and 16-bit pictures into 8-bit grey");
  PrintLine("      --orient              turn a JPEG as its EXIF orientation says");
  PrintLine("      --centred             centre each window on its pixel");
  PrintLine(
      "      --auto                choose the four numbers for each page (then only input_file");
  PrintLine("                            follows; implies --grey)");
  PrintLine("      --despeckle=AREA      then turn white black specks of at most AREA pixels");
  PrintLine("  -h, --help                print this help");
  PrintLine("      --version             print the version");
  PrintLine("See man dorvik, or man -l doc/dorvik.1 in the source tree, for the whole story.");
}

// A whole decimal number from `smallest` to `largest`, nothing else: no
// sign, no blanks, no trailing text.
bool ReadWholeNumber(const char* text, unsigned long long smallest, unsigned long long largest,
                     unsigned long long* value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < smallest || number > largest) return false;
  *value = number;
  return true;
}

// What was wrong with the positional arguments, on standard error: options
// after the input, or a count other than five (one with --auto). Nothing for
// a bare "dorvik".
void ExplainArgumentCount(int argc, char** argv, int first_positional, int needed) {
  if (argc <= 1) return;
  bool option_after_input = false;
  for (int index = first_positional + 1; index < argc && !option_after_input; ++index) {
    option_after_input = NamesAnOption(argv[index]);
  }
  ReportArgumentCount(option_after_input, argc - first_positional, needed);
}

}  // namespace

bool NamesAnOption(const char* text) {
  if (text[0] != '-' || text[1] == '\0') return false;
  if (text[1] != '-') return std::strchr("ojh", text[1]) != nullptr;
  std::string name(text + 2);
  name = name.substr(0, name.find('='));
  if (name.empty()) return false;
  // getopt_long takes an exact name, or a prefix of names that all mean the
  // same option (--gr for --grey and --gray); other prefixes are ambiguous.
  int meaning = -1;
  for (const option* known = kOptions; known->name != nullptr; ++known) {
    if (name == known->name) return true;
    if (std::strncmp(known->name, name.c_str(), name.size()) != 0) continue;
    if (meaning != -1 && meaning != known->val) return false;
    meaning = known->val;
  }
  return meaning != -1;
}

namespace {

// Five arguments whose first is not an option, or names a file, link or
// directory that lstat finds: read as the plain form. A five-argument call
// whose first is an option and names nothing could only fail as the plain
// form, so it is read with options.
bool IsPlainForm(int argc, char** argv) {
  if (argc != 6) return false;
  struct stat status;
  return !NamesAnOption(argv[1]) || lstat(argv[1], &status) == 0;
}

}  // namespace

CommandLineOutcome ReadCommandLine(int argc, char** argv, CommandLine* command_line) {
  *command_line = {};
  command_line->output_file = kDefaultOutputFile;
  command_line->time_limit_seconds = kDefaultTimeLimitSeconds;
  bool plain_form = IsPlainForm(argc, argv);
  int first_positional = 1;
  if (!plain_form) {
    opterr = 0;
    // 0, not 1: glibc then forgets a previous reading's place in a cluster,
    // which points into that reading's arguments.
    optind = 0;
    for (;;) {
      int long_index = -1;
      int found = getopt_long(argc, argv, kShortOptions, kOptions, &long_index);
      if (found == -1) break;
      if (found == '?' || found == ':') {
        // argv[optind - 1] is the option as typed; optopt names a short one
        // that stood in a cluster such as -xj4.
        std::string typed = argv[optind - 1];
        typed = typed.substr(0, typed.find('='));
        bool long_option = typed.compare(0, 2, "--") == 0;
        if (found == ':') {
          PrintLine("Option ", typed.c_str(), " needs a value.");
        } else if (optopt != 0 && long_option) {
          // A known long option given a value it does not take.
          PrintLine("Option ", typed.c_str(), " takes no value.");
        } else {
          if (optopt != 0) typed = std::string("-") + static_cast<char>(optopt);
          PrintLine("Unknown option ", typed.c_str(), ".");
        }
        PrintUsage();
        return CommandLineOutcome::kUsageError;
      }
      unsigned long long number = 0;
      auto refuse = [&](const char* what) {
        std::string typed = long_index >= 0 ? std::string("--") + kOptions[long_index].name
                                            : std::string("-") + char(found);
        PrintLine("Option ", typed.c_str(), what);
        PrintUsage();
        return CommandLineOutcome::kUsageError;
      };
      switch (found) {
        case 'o':
          if (*optarg == '\0') return refuse(" needs a file name.");
          command_line->output_file = optarg;
          break;
        case 'j':
          if (!ReadWholeNumber(optarg, 1, kLargestThreadCount, &number)) {
            return refuse(" takes a whole number of threads from 1 to 1024.");
          }
          command_line->thread_count = static_cast<unsigned>(number);
          break;
        case kAllPages:
          command_line->all_pages = true;
          break;
        case kTimeLimit:
          if (!ReadWholeNumber(optarg, 1, kLargestTimeLimit, &number)) {
            return refuse(" takes a whole number of seconds from 1 to 86400.");
          }
          command_line->time_limit_seconds = static_cast<uint32_t>(number);
          break;
        case kStrict:
          command_line->strict = true;
          break;
        case kGrey:
          command_line->grey = true;
          break;
        case kOrient:
          command_line->orient = true;
          break;
        case kCentred:
          command_line->centred = true;
          break;
        case kAuto:
          command_line->auto_parameters = true;
          break;
        case kDespeckle:
          if (!ReadWholeNumber(optarg, 0, UINT32_MAX, &number)) {
            return refuse(" takes a whole number of pixels from 0 to 4294967295.");
          }
          command_line->despeckle_area = static_cast<uint32_t>(number);
          command_line->despeckle_given = true;
          break;
        case kMemoryLimit:
          if (!ReadWholeNumber(optarg, 1, kLargestMemoryLimit, &number)) {
            return refuse(" takes a whole number of MiB from 1 to 1073741824.");
          }
          command_line->memory_limit_mib = number;
          break;
        case 'h':
          PrintUsage();
          PrintOptions();
          return CommandLineOutcome::kHelp;
        case kVersion:
          PrintLine("dorvik ", DORVIK_VERSION);
          return CommandLineOutcome::kVersion;
        default:
          break;
      }
    }
    first_positional = optind;
  }
  int needed = command_line->auto_parameters ? 1 : 5;
  if (argc - first_positional != needed) {
    ExplainArgumentCount(argc, argv, first_positional, needed);
    PrintUsage();
    return CommandLineOutcome::kUsageError;
  }
  command_line->five_arguments = plain_form;
  char** positional = argv + first_positional;
  if (command_line->auto_parameters) {
    // The numbers come from each page; the page is read as grey.
    command_line->input_file = positional[0];
    command_line->grey = true;
    return CommandLineOutcome::kRun;
  }
  command_line->input_file = positional[0];
  command_line->region_size_text = positional[1];
  command_line->sensitivity_text = positional[2];
  command_line->lower_bound_text = positional[3];
  command_line->upper_bound_text = positional[4];
  command_line->region_size = ConvertIntegerArgument(positional[1]);
  command_line->sensitivity = ConvertRealArgument(positional[2]);
  command_line->lower_bound = ConvertIntegerArgument(positional[3]);
  command_line->upper_bound = ConvertIntegerArgument(positional[4]);
  return CommandLineOutcome::kRun;
}
