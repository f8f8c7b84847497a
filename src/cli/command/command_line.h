// The command line, read once into one structure that the rest of the command
// receives: the five positional arguments, converted by the lenient rules, and
// the options that may come before them.
#ifndef DORVIK_CLI_COMMAND_COMMAND_LINE_H_
#define DORVIK_CLI_COMMAND_COMMAND_LINE_H_

#include <cstdint>

struct CommandLine {
  // The positional arguments as typed, for the warnings about them.
  const char* input_file;
  const char* region_size_text;
  const char* sensitivity_text;
  const char* lower_bound_text;
  const char* upper_bound_text;
  // The same converted by the integer and real-number rules; never rejected.
  int32_t region_size;
  double sensitivity;
  int32_t lower_bound;
  int32_t upper_bound;
  // -o, --output: where the TIFF goes (default "filtered.tif").
  const char* output_file;
  // -j, --threads: at most this many threads for binarizing and encoding; 0, the
  // default, means one for each CPU the process may run on.
  unsigned thread_count;
  // --all-pages: every page of a multi-page input, not only the first.
  bool all_pages;
  // --time-limit: the decoder's CPU-time allowance before the part that grows
  // with the input file (default 20 seconds).
  uint32_t time_limit_seconds;
  // --memory-limit: the decoder's address space in MiB; 0, the default,
  // means 3 GiB plus 256 bytes for each byte of the input file.
  uint64_t memory_limit_mib;
  // --strict: a decoding that printed any library message, or that leaves
  // pages unread, fails the run instead of being written.
  bool strict;
  // --grey (or --gray): any picture FreeImage decodes is turned into 8-bit
  // grey before the gate.
  bool grey;
  // --orient: a JPEG is turned as its EXIF orientation says.
  bool orient;
  // --despeckle: black components of at most this many pixels turn white
  // after the rule (RemoveSpecks); 0 leaves the page as the rule gave it.
  // despeckle_given: the option was given, so that with --auto it stands in
  // for the page's own choice.
  uint32_t despeckle_area;
  bool despeckle_given;
  // --centred: each window is centred on its pixel instead of starting one
  // column and one scanline before it.
  bool centred;
  // --auto: the four numbers are chosen for each page from the page itself;
  // only input_file follows the options, and the texts and numbers above
  // are left empty. Implies grey.
  bool auto_parameters;
  // The five arguments were read as the plain form, which has no options.
  bool five_arguments;
};

enum class CommandLineOutcome {
  kRun,        // *command_line is filled in
  kHelp,       // -h or --help: the usage and the options were printed
  kVersion,    // --version: "dorvik VERSION" was printed
  kUsageError  // the line that says why (if any) and the usage were printed
};

// Reads argv. Exactly five arguments are the five positional ones whenever
// the first names something that exists or is not an option, so that no call
// of the five-argument form that could succeed changes meaning. Otherwise
// options come first, up to "--" or the first argument that is not one, and
// exactly five arguments (one with --auto) must remain; option values are
// read strictly.
CommandLineOutcome ReadCommandLine(int argc, char** argv, CommandLine* command_line);

// True when text is one of the options as getopt_long reads it: "-o", "-j4",
// "-ofoo.tif", "--all-pages", "--time-limit=5", "--out=x.tif", ...
bool NamesAnOption(const char* text);

#endif  // DORVIK_CLI_COMMAND_COMMAND_LINE_H_
