// The failure lines: a page that did not load or was refused, memory that
// ran out, an output that could not be written, a decoding that was not clean.
#include "cli/command/failure_report.h"

#include <inttypes.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cli/command/console.h"
#include "cli/command/page_label.h"
#include "cli/worker/grey_picture.h"

namespace {

// ReportLoadFailure calls this first, whatever end the worker came to, so the line on standard
// output depends on the failure value alone and the reason that may follow depends on the rest of
// the verdict.
void PrintLoadFailureLine(const char* input_file, LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kUnknownFormat:
      PrintLine("File \"", input_file, "\" has an unknown format.");
      break;
    case LoadFailure::kCannotRead:
      PrintLine("File \"", input_file, "\" is in a format that cannot be read.");
      break;
    case LoadFailure::kOutOfMemory:
      ReportNoMemory();
      break;
    case LoadFailure::kOutOfDescriptors:
      PrintLine("Too many open files.");
      break;
    // Takes every value without a case above, kLoadFailed among them: a damaged file gets the "not
    // found" line too, and only the reason on standard error tells the two apart.
    default:
      PrintLine("File \"", input_file, "\" not found.");
      break;
  }
}

// "dorvik: "NAME": " or "dorvik: "NAME" page N: ", then the reason and a
// line feed.
void PrintReason(const char* input_file, uint32_t page_index, uint32_t page_count,
                 const char* format, ...) __attribute__((format(printf, 4, 5)));

// The attribute on the declaration has the compiler check the arguments against the format. Text
// that comes from elsewhere, such as a library's message, must go in through "%s": used as the
// format itself, a percent sign in it would read arguments that are not there.
void PrintReason(const char* input_file, uint32_t page_index, uint32_t page_count,
                 const char* format, ...) {
  PrintPageLabel(stderr, input_file, page_index, page_count);
  std::fputs(": ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

// Shared by CauseText, which gives it as a whole reason, and ReportUnreadableDirectory, which puts
// more words after it, so it ends without a full stop or line feed.
const char kUnreadableDirectoryText[] =
    "the TIFF library cannot read the page's directory (damaged, cut short or a loop in the "
    "chain)";

// The shift rounds down to whole MiB: 3 GiB plus 256 bytes for each byte of a 1,000,000-byte file
// is 3477225472 bytes, printed as 3316. The caller deals with RLIM_INFINITY before it comes here.
unsigned long long MemoryLimitMebibytes(const WorkerLimits& limits) {
  return static_cast<unsigned long long>(limits.address_space_bytes >> 20);
}

// The reason the worker found out itself, or none.
const char* CauseText(FailureCause cause) {
  // Null is an answer too: it sends ReportLoadFailure on to its general reason for a failed load.
  switch (cause) {
    case FailureCause::kMissing:
      return "no such file";
    case FailureCause::kDirectory:
      return "is a directory";
    case FailureCause::kPermissionDenied:
      return "permission denied";
    case FailureCause::kUnreadable:
      return "cannot be opened for reading";
    case FailureCause::kNotAPicture:
      return "not a picture FreeImage can read";
    case FailureCause::kNoSuchPage:
      return "the page is no longer in the file (did it change while it was read?)";
    case FailureCause::kUnreadableDirectory:
      return kUnreadableDirectoryText;
    case FailureCause::kNoNullDevice:
      return "the decoder cannot open /dev/null for reading and writing";
    default:
      return nullptr;
  }
}

}  // namespace

void ReportLoadFailure(const char* input_file, uint32_t page_index, uint32_t page_count,
                       const WorkerVerdict& verdict, const WorkerLimits& limits) {
  PrintLoadFailureLine(input_file, verdict.reply.failure);
  // sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, which is why the format
  // below supplies "SIG". It gives null for a number it does not know, and the line then says
  // "SIG?".
  const char* signal_name = verdict.signal != 0 ? sigabbrev_np(verdict.signal) : nullptr;
  // An end that explains the failure by itself returns from its case. Only kClean goes on to the
  // cause in the reply, and so would an end added without a case here.
  switch (verdict.end) {
    case WorkerEnd::kClean:
      break;
    // No reason follows here; the line already on standard output is all that is said.
    case WorkerEnd::kNotStarted:
      return;
    case WorkerEnd::kCpuLimit:
      return PrintReason(input_file, page_index, page_count,
                         "the decoder used up its CPU time limit of %llu s (--time-limit)",
                         static_cast<unsigned long long>(limits.cpu_seconds));
    case WorkerEnd::kWallClock:
      return PrintReason(input_file, page_index, page_count,
                         "the decoder took longer than its wall-clock limit of %.0f s "
                         "(twice the CPU time limit, --time-limit)",
                         limits.wall_seconds);
    case WorkerEnd::kSignal:
      return PrintReason(input_file, page_index, page_count, "the decoder crashed (SIG%s)",
                         signal_name != nullptr ? signal_name : "?");
    case WorkerEnd::kMalformed:
      return PrintReason(input_file, page_index, page_count, "the decoder sent a malformed reply");
    case WorkerEnd::kNoMemoryHere:
      return PrintReason(input_file, page_index, page_count,
                         "the decoded page does not fit in this process's memory");
    case WorkerEnd::kLost:
      return PrintReason(input_file, page_index, page_count,
                         "the decoder's exit status was lost (another process reaped it)");
    // Both ends share one reason, since either way the reply is not whole.
    case WorkerEnd::kBadExit:
    case WorkerEnd::kCutShort:
      return PrintReason(input_file, page_index, page_count,
                         "the decoder ended before its reply was complete");
  }
  // A cause the worker found is more exact than the guess below, so it is tried first and ends the
  // report.
  const char* cause = CauseText(verdict.reply.cause);
  if (cause != nullptr) return PrintReason(input_file, page_index, page_count, "%s", cause);
  // For the other failures, such as an unknown format, the line on standard output already says it
  // all.
  if (verdict.reply.failure == LoadFailure::kLoadFailed) {
    // A decoder that fails an allocation cannot be told from a damaged file.
    if (limits.address_space_bytes == RLIM_INFINITY) {
      // With no limit set there is no figure to name, and shifting RLIM_INFINITY would print a
      // huge number that means nothing.
      return PrintReason(input_file, page_index, page_count, "damaged, or too large to decode");
    }
    PrintReason(input_file, page_index, page_count,
                "damaged, or larger than the memory limit of %llu MiB (--memory-limit)",
                MemoryLimitMebibytes(limits));
  }
}

void ExplainFiveArguments(const CommandLine& command_line) {
  // Both tests are needed: an ordinary file name in the plain form calls for no explanation, nor
  // does an option that was read as one.
  if (!command_line.five_arguments || !NamesAnOption(command_line.input_file)) return;
  bool has_end_of_options = false;
  for (const char* text : {command_line.region_size_text, command_line.sensitivity_text,
                           command_line.lower_bound_text, command_line.upper_bound_text}) {
    // Decides which advice can work. "--auto -j 4 --strict in.tif" is five arguments, and a "--"
    // before the input makes six, which is no longer the plain form. "--auto -j 4 -- in.tif" has
    // its "--" already, so only renaming the file is left.
    has_end_of_options = has_end_of_options || std::strcmp(text, "--") == 0;
  }
  std::fprintf(stderr,
               "dorvik: \"%s\" names a file here, so the five arguments were read without "
               "options; to give options, %s\n",
               command_line.input_file,
               has_end_of_options ? "rename that file" : "put -- before the input");
}

void ReportArgumentCount(bool option_after_input, int count, int needed) {
  // This case comes first and leaves count and needed unread, because the misplaced option is the
  // thing to mend, whatever the count.
  if (option_after_input) {
    std::fputs("dorvik: options go before the input\n", stderr);
    return;
  }
  // With count 3 and needed 5 this reads "3 arguments after the options, 5 needed"; the note about
  // --auto appears only when one argument is wanted.
  std::fprintf(stderr, "dorvik: %d argument%s after the options, %d needed%s\n", count,
               count == 1 ? "" : "s", needed, needed == 1 ? " (--auto takes the input alone)" : "");
}

void ReportRefusedPage(const CommandLine& command_line, const PageHeader& header,
                       uint32_t page_index) {
  PrintLine("Unsupported color mode.");
  const char* kind =
      DescribePictureKind(header.image_type, header.bits_per_pixel, header.color_type);
  PrintPageLabel(stderr, command_line.input_file, page_index, header.page_count);
  // The option is suggested only where it would change the outcome: it was not given already, and
  // this kind of picture can be turned into grey. Otherwise the user would be sent to try
  // something that fails again.
  if (!command_line.grey &&
      GreyTurnsIntoGrey(header.image_type, header.bits_per_pixel, header.color_type)) {
    std::fprintf(stderr, " is %s, not 8-bit; --grey turns it into grey\n", kind);
  } else {
    std::fprintf(stderr, " is %s, which has no fixed scale to turn into grey\n", kind);
  }
}

void ReportNoMemory() { PrintLine("Not enough memory."); }

void ReportCouldNotWrite(const char* output_file, int error) {
  // With 0 there is no system reason to give, so the line on standard output stands alone.
  if (error != 0) {
    ReportRefusedOutput(output_file, std::strerror(error));
    return;
  }
  PrintLine("Could not write \"", output_file, "\".");
}

void ReportRefusedOutput(const char* output_file, const char* reason) {
  PrintLine("Could not write \"", output_file, "\".");
  std::fprintf(stderr, "dorvik: \"%s\": %s\n", output_file, reason);
}

void ReportUncleanDecoding(const char* input_file, uint32_t messages, uint32_t unread_pages) {
  PrintLine("Not written: \"", input_file, "\" did not decode cleanly (--strict).");
  // The two reasons are independent: a run with both messages and unread pages prints both lines,
  // and a count of 0 prints none.
  if (messages > 0) {
    std::fprintf(stderr, "dorvik: \"%s\": FreeImage printed %" PRIu32 " message%s while decoding\n",
                 input_file, messages, messages == 1 ? "" : "s");
  }
  if (unread_pages > 0) {
    std::fprintf(stderr,
                 "dorvik: \"%s\": %" PRIu32 " page%s left unread (--all-pages reads them all)\n",
                 input_file, unread_pages, unread_pages == 1 ? "" : "s");
  }
}

void ReportUnreadableDirectory(const char* input_file, uint32_t page_index, uint32_t page_count) {
  PrintReason(input_file, page_index, page_count, "%s; the pages from it on are left unread",
              kUnreadableDirectoryText);
}

void ReportLibraryWarnings(const char* input_file, uint32_t page_index, uint32_t page_count,
                           std::vector<std::string>* warnings, std::vector<std::string>* printed) {
  for (std::string& text : *warnings) {
    // The whole text must match. As each printed text joins the list at once, repeats within one
    // page are caught as well: A, A, B on the first page prints A and B, then A, C on the next
    // prints only C.
    if (std::find(printed->begin(), printed->end(), text) != printed->end()) continue;
    PrintReason(input_file, page_index, page_count, "%s", text.c_str());
    // Moving the text leaves its entry in *warnings unspecified, so it has to be printed before
    // this.
    printed->push_back(std::move(text));
  }
  // Also drops the texts that were skipped, so the next page starts with an empty list.
  warnings->clear();
}
