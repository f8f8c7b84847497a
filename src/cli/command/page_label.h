// How a line on standard error names what it is about: the input file, and
// its page where the file has more than one.
#ifndef DORVIK_CLI_COMMAND_PAGE_LABEL_H_
#define DORVIK_CLI_COMMAND_PAGE_LABEL_H_

#include <cstdint>
#include <cstdio>

// Prints `dorvik: "NAME"` or, for a file of more than one page,
// `dorvik: "NAME" page N` (page_index counted from 0, N from 1); the caller
// goes on with ": reason" or " is ...".
void PrintPageLabel(std::FILE* stream, const char* input_file, uint32_t page_index,
                    uint32_t page_count);

#endif  // DORVIK_CLI_COMMAND_PAGE_LABEL_H_
