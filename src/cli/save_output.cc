// The temporary output file, the checked TIFF encoder's output and the final
// rename.
#include "cli/save_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/console.h"

// Builds the picture in a temporary file and puts it under this name with a single rename.
// CreatePendingOutput opens the file, WriteTiff encodes into its descriptor, and
// CommitPendingOutput or DiscardPendingOutput then closes it and leaves the descriptor at -1.
// FreeImage reaches the descriptor through callbacks that share one CheckedDescriptor, so a failed
// write is remembered whatever the encoder reports.
const char kOutputFileName[] = "filtered.tif";

namespace {

// The descriptor FreeImage writes through, and whether any write failed.
struct CheckedDescriptor {
  int descriptor;
  bool failed;
};

CheckedDescriptor& Target(fi_handle handle) { return *static_cast<CheckedDescriptor*>(handle); }

// Loops because write may take only part of the buffer. After one failure every later call writes
// nothing and returns 0.
unsigned DLL_CALLCONV WriteChecked(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  CheckedDescriptor& target = Target(handle);
  size_t remaining = size_t{size} * count;
  const char* bytes = static_cast<const char*>(buffer);
  while (remaining > 0 && !target.failed) {
    ssize_t written = write(target.descriptor, bytes, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      target.failed = true;
      break;
    }
    bytes += written;
    remaining -= static_cast<size_t>(written);
  }
  return target.failed ? 0 : count;
}

// Counts whole items, as fread does: with size 4 and a file that ends after 10 bytes, the result
// is 2. Size 0 returns early, since the last line divides by it.
unsigned DLL_CALLCONV ReadChecked(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0) return 0;
  size_t wanted = size_t{size} * count, total = 0;
  char* bytes = static_cast<char*>(buffer);
  while (total < wanted) {
    ssize_t got = read(Target(handle).descriptor, bytes + total, wanted - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<unsigned>(total / size);
}

int DLL_CALLCONV SeekChecked(fi_handle handle, long offset, int origin) {
  return lseek(Target(handle).descriptor, offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV TellChecked(fi_handle handle) {
  return static_cast<long>(lseek(Target(handle).descriptor, 0, SEEK_CUR));
}

}  // namespace

bool CreatePendingOutput(PendingOutput* output) {
  // The name takes 20 bytes with its terminator. It has no directory part, so the later rename
  // stays within one directory.
  std::snprintf(output->path, sizeof(output->path), "%s.XXXXXX", kOutputFileName);
  output->descriptor = mkostemp(output->path, O_CLOEXEC);
  return output->descriptor >= 0;
}

bool WriteTiff(FIBITMAP* bitmap, int descriptor) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(kOutputFileName);
  if (format == FIF_UNKNOWN) return false;
  if (lseek(descriptor, 0, SEEK_SET) != 0) return false;
  FreeImageIO io = {ReadChecked, WriteChecked, SeekChecked, TellChecked};
  CheckedDescriptor target = {descriptor, false};
  bool encoded = FreeImage_SaveToHandle(format, bitmap, &io, &target, 0) != FALSE;
  return encoded && !target.failed;
}

bool CommitPendingOutput(PendingOutput* output) {
  // The mask can only be read by setting it, so it is put back at once. mkostemp creates the file
  // as 0600; a mask of 022 makes it 0644.
  mode_t umask_bits = umask(0);
  umask(umask_bits);
  bool written =
      fsync(output->descriptor) == 0 && fchmod(output->descriptor, 0666 & ~umask_bits) == 0;
  // close comes first in the condition so that it runs even after a failed sync.
  written = close(output->descriptor) == 0 && written;
  output->descriptor = -1;
  if (written && rename(output->path, kOutputFileName) == 0) {
    // Make the rename itself durable; a directory that cannot be synced still
    // holds the new file.
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
    return true;
  }
  unlink(output->path);
  return false;
}

void PrintCouldNotWrite() { PrintLine("Could not write \"", kOutputFileName, "\"."); }

void DiscardPendingOutput(PendingOutput* output) {
  if (output->descriptor >= 0) close(output->descriptor);
  output->descriptor = -1;
  unlink(output->path);
}
