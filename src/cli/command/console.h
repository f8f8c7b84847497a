// The program's own lines on standard output. Everything the program prints,
// its own lines and the library's blocks, goes through stdout and is flushed
// at once, so that the order on the console is the order of the calls even
// when the process is ended abruptly.
#ifndef DORVIK_CLI_COMMAND_CONSOLE_H_
#define DORVIK_CLI_COMMAND_CONSOLE_H_

// Prints first, second and third, then a line feed, and flushes.
void PrintLine(const char* first, const char* second = "", const char* third = "");

// The usage text, "Usage : dorvik <input_file> ..." with its line feed.
void PrintUsage();

#endif  // DORVIK_CLI_COMMAND_CONSOLE_H_
