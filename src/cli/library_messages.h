// The report of FreeImage's diagnostics. main installs ReportLibraryMessage
// with FreeImage_SetOutputMessage before anything else, so every warning and
// error of the library's readers and writers reaches the console.
#ifndef DORVIK_CLI_LIBRARY_MESSAGES_H_
#define DORVIK_CLI_LIBRARY_MESSAGES_H_

#include <FreeImage.h>

// Prints one diagnostic as a framed block on standard output:
//   "\n*** " + format name + " Format\n" + message + " ***\n"
// The format name is "(null)" where the library has none for format_id; the
// message is printed verbatim (never read as a format), and a null message as
// an empty one. Keeps nothing; changes nothing the program does next.
void ReportLibraryMessage(FREE_IMAGE_FORMAT format_id, const char* message);

// Silences the TIFF library's global handlers, which print on standard error
// by themselves (dozens of lines for an ordinary TIFF, from tags FreeImage's
// reader asks about; that reader reports what matters itself). The command's
// own TIFF writer has a handler of its own for its file.
void SilenceTiffLibrary();

#endif  // DORVIK_CLI_LIBRARY_MESSAGES_H_
