// What the TIFF library says while the worker reads a TIFF. FreeImage's TIFF
// reader leaves libtiff's messages to libtiff's own handlers, which print on
// standard error unframed; in the worker they go to the command instead:
// errors as the library's messages (framed blocks on standard output, which
// --strict counts), warnings as lines on standard error naming the file and
// page. One error text is dropped: FreeImage's reader asks libtiff about tags
// it does not know for every TIFF, and each question prints it.
#ifndef DORVIK_CLI_WORKER_TIFF_MESSAGES_H_
#define DORVIK_CLI_WORKER_TIFF_MESSAGES_H_

// Whether text ("MODULE: message") is exactly the line that FreeImage's
// questions cause: "TIFFFieldWithTag: Internal error, unknown tag 0x" and
// hexadecimal digits.
bool IsUnknownTagQuestion(const char* text);

// Whether libtiff's module and format make that line, known before it is
// formatted: FreeImage asks about every EXIF tag of every page it loads,
// and a book of small pages spent a tenth of its decoding formatting texts
// only to drop them.
bool IsUnknownTagFormat(const char* module, const char* format);

// The worker's handlers for messages that libtiff has no handler of the
// file's own for (as in FreeImage's reads): each sent over the worker's
// channel, kChannelDescriptor.
void ForwardTiffMessages();

// The same two, for a sink that takes "MODULE: message" lines.
void ForwardTiffError(void* context, const char* text);
void ForwardTiffWarning(void* context, const char* text);

#endif  // DORVIK_CLI_WORKER_TIFF_MESSAGES_H_
