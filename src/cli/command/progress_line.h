// The progress line: one line on a terminal, rewritten for every page of a
// multi-page run and erased before anything else is printed and at the end;
// nothing when standard error is a file or a pipe.
#ifndef DORVIK_CLI_COMMAND_PROGRESS_LINE_H_
#define DORVIK_CLI_COMMAND_PROGRESS_LINE_H_

#include <cstdint>

struct Progress {
  bool shown = false;
  uint32_t page_count = 0;
};

// The line for a run that writes pages_to_write of the file's page_count.
Progress ChooseProgress(uint32_t pages_to_write, uint32_t page_count);

void ShowProgress(const Progress& progress, uint32_t page_index);
void EraseProgress(const Progress& progress);

#endif  // DORVIK_CLI_COMMAND_PROGRESS_LINE_H_
