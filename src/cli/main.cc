// The dorvik command: dorvik <input_file> <region_size> <sensitivity>
// <lower_bound> <upper_bound> binarises the input into "filtered.tif".
#include <FreeImage.h>

#include <cstring>

#include "cli/console.h"
#include "cli/library_messages.h"
#include "cli/run_job.h"
#include "cli/supervisor.h"

int main(int argc, char** argv) {
  // First of all, so that no diagnostic of any library call is missed.
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  SilenceTiffLibrary();
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    PrintUsage();
    return kExitSuccess;
  }
  if (argc != 6) {
    PrintUsage();
    return kExitUsage;
  }
  return RunSupervised(argv + 1);
}
