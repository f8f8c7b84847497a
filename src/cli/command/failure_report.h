// The command's failure lines: the line on standard output that the exit
// status goes with (the same lines as ever), and after it, on standard error,
// the reason, where the command knows one.
#ifndef DORVIK_CLI_COMMAND_FAILURE_REPORT_H_
#define DORVIK_CLI_COMMAND_FAILURE_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/worker/supervisor.h"

// For a page that did not load: File "NAME" has an unknown format., ... is in
// a format that cannot be read., ... not found., Not enough memory. or Too
// many open files., then the reason: the file is missing or a directory, the
// decoder crashed or used up a limit, and so on. page_count is 0 while the
// number of pages is not known; with more than one page the reason names the
// page (counted from 1).
void ReportLoadFailure(const char* input_file, uint32_t page_index, uint32_t page_count,
                       const WorkerVerdict& verdict, const WorkerLimits& limits);

// Five arguments whose first is an option are the plain form only when a file
// of that name exists; a user who meant the option reads why, and a way out
// that works: one more argument, or no such file.
void ExplainFiveArguments(const CommandLine& command_line);

// Positional arguments the command cannot take: an option after the input,
// or count of them where needed are wanted (1 with --auto).
void ReportArgumentCount(bool option_after_input, int count, int needed);

// Unsupported color mode. for a page the gate refuses, then what page
// page_index (counted from 0) is and the way out where there is one (--grey).
void ReportRefusedPage(const CommandLine& command_line, const PageHeader& header,
                       uint32_t page_index);

// Not enough memory. for a page the command could not find the memory to
// decide.
void ReportNoMemory();

// Could not write "FILE". and, for an errno value other than 0, the
// system's reason.
void ReportCouldNotWrite(const char* output_file, int error);

// Could not write "FILE". and why the command will not replace it.
void ReportRefusedOutput(const char* output_file, const char* reason);

// The line for --strict: the decoding printed library messages or left pages
// unread, so nothing was written; the reason says which.
void ReportUncleanDecoding(const char* input_file, uint32_t messages, uint32_t unread_pages);

// Without --all-pages, on standard error: the TIFF's page page_index has a
// directory the library cannot read, so it and the pages after it are
// unread.
void ReportUnreadableDirectory(const char* input_file, uint32_t page_index, uint32_t page_count);

// libtiff's warnings about a page, on standard error, each naming the file
// and page, except those in *printed: FreeImage's reader has libtiff read
// the first directory again for every page, so a text is printed once, for
// the first page that gave it. The list is emptied, and its texts added to
// *printed.
void ReportLibraryWarnings(const char* input_file, uint32_t page_index, uint32_t page_count,
                           std::vector<std::string>* warnings, std::vector<std::string>* printed);

#endif  // DORVIK_CLI_COMMAND_FAILURE_REPORT_H_
