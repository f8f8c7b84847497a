// The dorvik command: [OPTIONS] input_file region_size sensitivity
// lower_bound upper_bound binarizes the input into a 1-bit TIFF.
#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/command/command_line.h"
#include "cli/library_messages.h"
#include "cli/run_command.h"

namespace {

// A process started with standard input, output or error closed would have
// its next open file take that number, and the command's lines land in it.
void OpenStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) < 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != descriptor) close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that no diagnostic of any library call is missed.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  OpenStandardDescriptors();
  SilenceTiffLibrary();
  CommandLine command_line;
  switch (ReadCommandLine(argc, argv, &command_line)) {
    case CommandLineOutcome::kHelp:
    case CommandLineOutcome::kVersion:
      return kExitSuccess;
    case CommandLineOutcome::kUsageError:
      return kExitUsage;
    case CommandLineOutcome::kRun:
      break;
  }
  return RunCommand(command_line);
}
