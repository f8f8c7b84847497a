// The warnings on standard error about arguments that are probably not what
// the user meant: mistyped numbers, parameters that switch the local rule off,
// and pages left unread. They only inform: the arguments are used exactly as
// converted, whatever is printed here.
#ifndef DORVIK_CLI_COMMAND_ARGUMENT_WARNINGS_H_
#define DORVIK_CLI_COMMAND_ARGUMENT_WARNINGS_H_

#include <cstdint>
#include <cstdio>

// region_size, sensitivity, lower_bound and upper_bound as typed: warns of text
// that stops being a number, no number, an integer that wrapped around and a
// real number out of range. Blanks before or after a number are fine.
void WarnAboutArgumentTexts(std::FILE* stream, const char* region_size, const char* sensitivity,
                            const char* lower_bound, const char* upper_bound);

// region_size below 1; lower_bound above upper_bound (values as converted).
void WarnAboutParameters(std::FILE* stream, int32_t region_size, int32_t lower_bound,
                         int32_t upper_bound);

// region_size above both the width and the height of the loaded picture,
// page page_index of input_file's page_count.
void WarnAboutPictureSize(std::FILE* stream, const char* input_file, uint32_t page_index,
                          uint32_t page_count, int32_t region_size, uint32_t width,
                          uint32_t height);

// A multi-page input of which only the first page was read (no --all-pages).
void WarnAboutUnreadPages(std::FILE* stream, const char* input_file, uint32_t page_count);

#endif  // DORVIK_CLI_COMMAND_ARGUMENT_WARNINGS_H_
