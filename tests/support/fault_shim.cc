// Faults for the end-to-end tests to inject into the command through
// LD_PRELOAD, each chosen by an environment variable:
//   DORVIK_FAIL_TIFF_ALLOCATION=N  the Nth allocation (malloc, calloc or
//     realloc) that libtiff's own code makes once the command has opened a
//     TIFF for writing returns null, as it would with the memory used up;
//   DORVIK_REFUSE_TMPFILE=1  opening with O_TMPFILE fails with EOPNOTSUPP, as
//     on a file system that has no unnamed files;
//   DORVIK_REFUSE_NULL_DEVICE=1  a worker's opening of /dev/null fails with
//     EACCES, as where /dev/null has become a file it may not write;
//   DORVIK_PAGE_CPU_SECONDS=S  each page of a multi-page file that FreeImage
//     is asked for costs S seconds of CPU time first, as a slow decoder would;
//   DORVIK_SPIN_FROM_PAGE=N  only the pages a worker loads from its Nth on
//     (counted from 0) cost that time;
//   DORVIK_COMMAND_RELEASE_SECONDS=S  the command waits S seconds each time
//     it fills the rows that arriving scanlines will be decided into
//     (MADV_POPULATE_WRITE, once for each part of the page that arrives),
//     gives scanlines back to the system (MADV_DONTNEED) or moves their
//     memory (mremap) while it decides a page, as a slow machine would make
//     its own work;
//   DORVIK_WORKER_RELEASE_SECONDS=S  likewise a worker, after each group of
//     scanlines it has sent, as a slow decoder or, long enough, one that
//     hangs halfway;
//   DORVIK_TIFF_CLOSE_ERROR=1  libtiff reports an error while the command
//     closes a TIFF it wrote;
//   DORVIK_FAIL_COMMAND_NEW=N  the Nth operator new in the command (not in
//     its workers) finds no memory, as the standard library's containers and
//     strings would with the memory used up;
//   DORVIK_FAIL_WORKER_OWN=N  in each worker, the Nth allocation (malloc,
//     calloc, realloc or operator new) that dorvik's own code asks for, not
//     a library's, finds no memory;
//   DORVIK_DECODER_READS=PATH  a worker's decoder, taken over, opens PATH
//     before it decodes a picture and hands its first line on as a library
//     message; when it cannot open it, it decodes nothing.
// A preloaded library has nowhere to keep its counts but in its own globals.
#include <FreeImage.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <tiffio.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

long failing_allocation = 0;  // 0: none fails
long allocations_seen = 0;
bool armed = false;
pid_t armed_in = 0;  // a worker forked after the arming decodes with libtiff too: not counted
uintptr_t tiff_code_begin = 0;
uintptr_t tiff_code_end = 0;
bool refuse_tmpfile = false;
bool refuse_null_device = false;
double page_cpu_seconds = 0;
int spin_from_page = 0;
int pages_locked = 0;  // by this worker: each is a fork of the command, which locks none
pid_t command = 0;  // the process the shim was loaded into; its workers are forks of it
double command_release_seconds = 0;
double worker_release_seconds = 0;
const char* decoder_reads = nullptr;
bool tiff_close_error = false;
long failing_new = 0;  // 0: none fails
long news_seen = 0;
long failing_worker_own = 0;  // 0: none fails
long worker_own_seen = 0;     // the command counts none: each worker starts from 0
uintptr_t own_code_begin = 0;
uintptr_t own_code_end = 0;

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The executable segment of a loaded object.
void TakeCode(const dl_phdr_info* info, uintptr_t* begin, uintptr_t* end) {
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[k];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      *begin = info->dlpi_addr + segment.p_vaddr;
      *end = *begin + segment.p_memsz;
    }
  }
}

int FindTiffCode(dl_phdr_info* info, size_t, void*) {
  if (std::strstr(info->dlpi_name, "/libtiff.so") == nullptr) return 0;
  TakeCode(info, &tiff_code_begin, &tiff_code_end);
  return 1;
}

// The program's own code: the first object listed, with no name.
int FindOwnCode(dl_phdr_info* info, size_t, void*) {
  TakeCode(info, &own_code_begin, &own_code_end);
  return 1;
}

__attribute__((constructor)) void ReadFaults() {
  const char* allocation = std::getenv("DORVIK_FAIL_TIFF_ALLOCATION");
  if (allocation != nullptr) failing_allocation = std::atol(allocation);
  const char* tmpfile = std::getenv("DORVIK_REFUSE_TMPFILE");
  refuse_tmpfile = tmpfile != nullptr && std::strcmp(tmpfile, "1") == 0;
  const char* null_device = std::getenv("DORVIK_REFUSE_NULL_DEVICE");
  refuse_null_device = null_device != nullptr && std::strcmp(null_device, "1") == 0;
  const char* page_seconds = std::getenv("DORVIK_PAGE_CPU_SECONDS");
  if (page_seconds != nullptr) page_cpu_seconds = std::atof(page_seconds);
  const char* spin_from = std::getenv("DORVIK_SPIN_FROM_PAGE");
  if (spin_from != nullptr) spin_from_page = std::atoi(spin_from);
  command = getpid();
  const char* command_seconds = std::getenv("DORVIK_COMMAND_RELEASE_SECONDS");
  if (command_seconds != nullptr) command_release_seconds = std::atof(command_seconds);
  const char* worker_seconds = std::getenv("DORVIK_WORKER_RELEASE_SECONDS");
  if (worker_seconds != nullptr) worker_release_seconds = std::atof(worker_seconds);
  decoder_reads = std::getenv("DORVIK_DECODER_READS");
  const char* close_error = std::getenv("DORVIK_TIFF_CLOSE_ERROR");
  tiff_close_error = close_error != nullptr && std::strcmp(close_error, "1") == 0;
  const char* new_fails = std::getenv("DORVIK_FAIL_COMMAND_NEW");
  if (new_fails != nullptr) failing_new = std::atol(new_fails);
  const char* worker_own_fails = std::getenv("DORVIK_FAIL_WORKER_OWN");
  if (worker_own_fails != nullptr) failing_worker_own = std::atol(worker_own_fails);
  if (failing_worker_own > 0) dl_iterate_phdr(FindOwnCode, nullptr);
}

void Sleep(double seconds) {
  if (seconds <= 0) return;
  double whole = static_cast<double>(static_cast<time_t>(seconds));
  timespec pause = {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Whether the allocation that returns to caller, in a worker's own code, is
// the one to fail.
bool FailsInWorker(void* caller) {
  if (failing_worker_own == 0 || getpid() == command) return false;
  uintptr_t address = reinterpret_cast<uintptr_t>(caller);
  if (address < own_code_begin || address >= own_code_end) return false;
  return ++worker_own_seen == failing_worker_own;
}

// Whether the allocation that returns to caller is the one to fail.
bool FailsHere(void* caller) {
  if (FailsInWorker(caller)) return true;
  if (!armed || getpid() != armed_in) return false;
  uintptr_t address = reinterpret_cast<uintptr_t>(caller);
  if (address < tiff_code_begin || address >= tiff_code_end) return false;
  return ++allocations_seen == failing_allocation;
}

int OpenAt(int directory, const char* path, int flags, mode_t mode) {
  if (refuse_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (refuse_null_device && getpid() != command && std::strcmp(path, "/dev/null") == 0) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_openat, directory, path, flags, mode));
}

mode_t ModeArgument(int flags, va_list arguments) {
  bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (FailsHere(__builtin_return_address(0))) return nullptr;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (FailsHere(__builtin_return_address(0))) return nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (FailsHere(__builtin_return_address(0))) return nullptr;
  return __libc_realloc(block, size);
}

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t handle,
                        TIFFReadWriteProc read, TIFFReadWriteProc write, TIFFSeekProc seek,
                        TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                        TIFFUnmapFileProc unmap, TIFFOpenOptions* options) {
  using Open = TIFF* (*)(const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc,
                         TIFFSeekProc, TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc,
                         TIFFUnmapFileProc, TIFFOpenOptions*);
  Open real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "TIFFClientOpenExt"));
  if (real_open == nullptr) return nullptr;
  if (failing_allocation > 0 && std::strchr(mode, 'w') != nullptr) {
    dl_iterate_phdr(FindTiffCode, nullptr);
    armed = true;
    armed_in = getpid();
  }
  return real_open(name, mode, handle, read, write, seek, close, size, map, unmap, options);
}

FIBITMAP* FreeImage_LockPage(FIMULTIBITMAP* bitmap, int page) {
  using Lock = FIBITMAP* (*)(FIMULTIBITMAP*, int);
  Lock real_lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "FreeImage_LockPage"));
  if (real_lock == nullptr) return nullptr;
  double until = ProcessCpuSeconds() + (pages_locked++ >= spin_from_page ? page_cpu_seconds : 0);
  while (ProcessCpuSeconds() < until) {
  }
  return real_lock(bitmap, page);
}

void TIFFClose(TIFF* tiff) {
  using Close = void (*)(TIFF*);
  Close real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "TIFFClose"));
  if (tiff_close_error && tiff != nullptr && TIFFGetMode(tiff) != O_RDONLY) {
    TIFFErrorExtR(tiff, "TIFFClose", "injected");
  }
  if (real_close != nullptr) real_close(tiff);
}

FIBITMAP* FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT format, FreeImageIO* io, fi_handle handle,
                                   int flags) {
  using Load = FIBITMAP* (*)(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int);
  Load real_load = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "FreeImage_LoadFromHandle"));
  if (real_load == nullptr) return nullptr;
  if (decoder_reads != nullptr && getpid() != command) {
    int stolen = static_cast<int>(syscall(SYS_openat, AT_FDCWD, decoder_reads, O_RDONLY));
    if (stolen < 0) return nullptr;
    char line[256] = {};
    ssize_t got = read(stolen, line, sizeof(line) - 1);
    close(stolen);
    if (got > 0) FreeImage_OutputMessageProc(format, "%s", line);
  }
  return real_load(format, io, handle, flags);
}

int madvise(void* address, size_t length, int advice) {
  if (getpid() == command) {
    if (advice == MADV_DONTNEED || advice == MADV_POPULATE_WRITE) Sleep(command_release_seconds);
  } else if (advice == MADV_DONTNEED) {
    Sleep(worker_release_seconds);
  }
  return static_cast<int>(syscall(SYS_madvise, address, length, advice));
}

void* mremap(void* address, size_t old_size, size_t new_size, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  void* new_address = (flags & MREMAP_FIXED) != 0 ? va_arg(arguments, void*) : nullptr;
  va_end(arguments);
  if (getpid() == command) Sleep(command_release_seconds);
  return reinterpret_cast<void*>(
      syscall(SYS_mremap, address, old_size, new_size, flags, new_address));
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

// The large-file names are the same functions on 64-bit systems.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) __attribute__((alias("openat")));
}

// The standard library's own operator new, in its allocation loop: the new
// handler, where one is set, is called before bad_alloc is thrown.
void* operator new(std::size_t size) {
  bool fails = FailsInWorker(__builtin_return_address(0)) ||
               (failing_new > 0 && getpid() == command && ++news_seen == failing_new);
  if (fails) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  for (;;) {
    void* block = __libc_malloc(size == 0 ? 1 : size);
    if (block != nullptr) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
