// CreateOutputFile, CommitOutputFile and DiscardOutputFile.
#include "cli/output/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

void HoldSignals(OutputFile* file) {
  if (file->holding_signals) return;
  sigemptyset(&file->held_signals);
  for (int signal_number : kStopSignals) sigaddset(&file->held_signals, signal_number);
  sigprocmask(SIG_BLOCK, &file->held_signals, &file->signals_before);
  file->holding_signals = true;
}

// A signal that came meanwhile takes effect here.
void ReleaseSignals(OutputFile* file) {
  if (!file->holding_signals) return;
  file->holding_signals = false;
  sigprocmask(SIG_SETMASK, &file->signals_before, nullptr);
}

// Whether the path names one of our temporary files.
bool IsTemporaryName(const char* path, size_t length) {
  const char* name = static_cast<const char*>(memrchr(path, '/', length));
  name = name != nullptr ? name + 1 : path;
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

// The descriptor a /proc/self/fd entry names, or -1.
int DescriptorNamed(const char* name) {
  int descriptor = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || descriptor > 1 << 20) return -1;
    descriptor = descriptor * 10 + (*name - '0');
  }
  return descriptor;
}

// Removes every temporary file this process has open for writing, found by
// its descriptors in /proc: a signal handler has no other way to the name.
// (A decoding worker inherits the handler; it holds files open read only.)
// Only calls that are safe in a handler.
void RemoveOpenTemporaryFiles() {
  int descriptors = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return;
  alignas(8) char entries[4096];
  long got;
  while ((got = syscall(SYS_getdents64, descriptors, entries, sizeof(entries))) > 0) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      int descriptor = DescriptorNamed(entry->d_name);
      if (descriptor < 0 || descriptor == descriptors) continue;
      int flags = fcntl(descriptor, F_GETFL);
      if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
      char link[32] = "/proc/self/fd/";
      size_t used = std::strlen(link);
      size_t name_length = std::strlen(entry->d_name);
      if (used + name_length >= sizeof(link)) continue;
      std::memcpy(link + used, entry->d_name, name_length + 1);
      char target[4096];
      ssize_t length = readlink(link, target, sizeof(target) - 1);
      if (length <= 0 || target[0] != '/' || !IsTemporaryName(target, size_t(length))) continue;
      target[length] = '\0';
      unlink(target);
    }
  }
  close(descriptors);
}

// Installed with SA_RESETHAND and SA_NODEFER: the signal raised again takes
// its usual effect at once.
void RemoveTemporaryAndStop(int signal_number) {
  int saved_errno = errno;
  RemoveOpenTemporaryFiles();
  raise(signal_number);
  errno = saved_errno;
}

// A signal that was ignored when the command started stays ignored.
void CatchStopSignals(OutputFile* file) {
  if (file->catching_signals) return;
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndStop;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < kStopSignalCount; ++k) {
    sigaction(kStopSignals[k], nullptr, &file->actions_before[k]);
    if (file->actions_before[k].sa_handler != SIG_IGN) {
      sigaction(kStopSignals[k], &action, nullptr);
    }
  }
  file->catching_signals = true;
}

void RestoreStopSignals(OutputFile* file) {
  if (!file->catching_signals) return;
  for (int k = 0; k < kStopSignalCount; ++k) {
    sigaction(kStopSignals[k], &file->actions_before[k], nullptr);
  }
  file->catching_signals = false;
}

std::string TemporaryPattern(const std::string& path) {
  return DirectoryOf(path) + "/" + kTemporaryPrefix + "XXXXXX";
}

// Removes a temporary name with the stop signals held, so that a stop never
// comes between the removal and the bookkeeping after it.
void RemoveTemporary(OutputFile* file, const std::string& temporary) {
  HoldSignals(file);
  unlink(temporary.c_str());
  if (temporary == file->temporary) file->temporary.clear();
  ReleaseSignals(file);
}

bool CreateUnnamed(const std::string& directory, OutputFile* file) {
  int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  // The name is given through /proc; without /proc it could never get one.
  struct stat linked;
  if (stat(DescriptorPath(descriptor).c_str(), &linked) != 0) {
    close(descriptor);
    return false;
  }
  file->descriptor = descriptor;
  file->temporary.clear();
  return true;
}

bool CreateNamed(OutputFile* file, int* error) {
  CatchStopSignals(file);
  std::string pattern = TemporaryPattern(file->path);
  int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    if (file->temporary.empty()) RestoreStopSignals(file);
    return false;
  }
  mode_t umask_bits = umask(0);
  umask(umask_bits);
  if (fchmod(descriptor, 0666 & ~umask_bits) != 0) {
    *error = errno;
    // Removed while still open, so that a stop meanwhile finds it.
    RemoveTemporary(file, pattern);
    close(descriptor);
    if (file->temporary.empty()) RestoreStopSignals(file);
    return false;
  }
  file->descriptor = descriptor;
  // Moved, not copied: a copy could run out of memory with the file there.
  file->temporary = std::move(pattern);
  return true;
}

// Links the unnamed file under a new temporary name beside path, with the
// stop signals held from the link on, so that a stop finds the name to
// remove (they stay held when it returns true). The names are made before
// the signals are held: nothing while they are held may run out of memory.
bool LinkUnderTemporaryName(OutputFile* file, int* error) {
  std::string source = DescriptorPath(file->descriptor);
  std::string pattern = TemporaryPattern(file->path);
  HoldSignals(file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // mkstemp's names without its file: the link itself is the exclusive
    // creation, and fails with EEXIST on a clash.
    unsigned char random[6] = {};
    if (getrandom(random, sizeof(random), 0) != sizeof(random)) {
      *error = errno;
      ReleaseSignals(file);
      return false;
    }
    for (int k = 0; k < 6; ++k) {
      pattern[pattern.size() - 6 + k] = "abcdefghijklmnopqrstuvwxyz0123456789"[random[k] % 36];
    }
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, pattern.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file->temporary = std::move(pattern);
      return true;
    }
    if (errno != EEXIST) {
      *error = errno;
      ReleaseSignals(file);
      return false;
    }
  }
  *error = EEXIST;
  ReleaseSignals(file);
  return false;
}

// What an editor's save keeps of the file it replaces: the owner and group
// where this process may set them (first, since a change of owner clears the
// set-id bits), then the permission bits. Nothing for a new name; false,
// with *error, when the name has become something other than a file.
bool KeepWhatTheOldFileHad(const OutputFile& file, int* error) {
  struct stat old;
  if (stat(file.path.c_str(), &old) != 0) return true;
  if (S_ISDIR(old.st_mode)) {
    *error = EISDIR;
    return false;
  }
  if (!S_ISREG(old.st_mode)) {
    *error = EEXIST;
    return false;
  }
  // Not allowed to give the owner, a member may still give the group; where
  // neither is allowed, the mode alone is kept.
  bool owner_kept = fchown(file.descriptor, old.st_uid, old.st_gid) == 0 ||
                    fchown(file.descriptor, static_cast<uid_t>(-1), old.st_gid) == 0;
  static_cast<void>(owner_kept);
  if (fchmod(file.descriptor, old.st_mode & 07777) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// The output's directory, opened before the file takes its name, so that
// nothing after the naming needs memory: a failure then would report a file
// that is in place as not written. -1 where it cannot be opened.
int OpenDirectoryOf(const std::string& path) {
  return open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes the new name durable; a directory that cannot be synced (some file
// systems refuse) still holds the complete, synced file.
void SyncAndCloseDirectory(int directory) {
  if (directory < 0) return;
  fsync(directory);
  close(directory);
}

void CloseDirectory(int directory) {
  if (directory >= 0) close(directory);
}

}  // namespace

bool CreateOutputFile(const char* path, OutputFile* file, int* error) {
  file->path = path;
  // Known at once, rather than when the finished file cannot take the name.
  struct stat existing;
  if (stat(path, &existing) == 0 && S_ISDIR(existing.st_mode)) {
    *error = EISDIR;
    return false;
  }
  if (CreateUnnamed(DirectoryOf(file->path), file)) return true;
  return CreateNamed(file, error);
}

int ReplaceOutputFile(OutputFile* file, int* error) {
  int old_descriptor = file->descriptor;
  std::string old_temporary = file->temporary;
  if (!CreateUnnamed(DirectoryOf(file->path), file) && !CreateNamed(file, error)) return -1;
  if (!old_temporary.empty()) RemoveTemporary(file, old_temporary);
  close(old_descriptor);
  if (file->temporary.empty()) RestoreStopSignals(file);
  return file->descriptor;
}

bool CommitOutputFile(OutputFile* file, int* error) {
  if (!KeepWhatTheOldFileHad(*file, error)) {
    DiscardOutputFile(file);
    return false;
  }
  if (fsync(file->descriptor) != 0) {
    *error = errno;
    DiscardOutputFile(file);
    return false;
  }
  if (file->temporary.empty()) {
    std::string source = DescriptorPath(file->descriptor);
    int directory = OpenDirectoryOf(file->path);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, file->path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      bool closed = close(file->descriptor) == 0;
      if (!closed) *error = errno;
      file->descriptor = -1;
      if (!closed) {
        unlink(file->path.c_str());
        CloseDirectory(directory);
        return false;
      }
      SyncAndCloseDirectory(directory);
      return true;
    }
    int link_error = errno;
    CloseDirectory(directory);
    if (link_error != EEXIST) {
      *error = link_error;
      DiscardOutputFile(file);
      return false;
    }
    if (!LinkUnderTemporaryName(file, error)) {
      DiscardOutputFile(file);
      return false;
    }
  }
  int directory = OpenDirectoryOf(file->path);
  // Closed before the rename: some file systems report a failed write only
  // when the file is closed. From here a stop could no longer find the named
  // file by its descriptor.
  HoldSignals(file);
  bool closed = close(file->descriptor) == 0;
  if (!closed) *error = errno;
  file->descriptor = -1;
  bool renamed = closed && rename(file->temporary.c_str(), file->path.c_str()) == 0;
  if (closed && !renamed) *error = errno;
  if (!renamed) unlink(file->temporary.c_str());
  file->temporary.clear();
  ReleaseSignals(file);
  RestoreStopSignals(file);
  if (renamed) {
    SyncAndCloseDirectory(directory);
  } else {
    CloseDirectory(directory);
  }
  return renamed;
}

void DiscardOutputFile(OutputFile* file) {
  // The name first, so that a stop meanwhile still finds it by the
  // descriptor.
  if (!file->temporary.empty()) RemoveTemporary(file, file->temporary);
  if (file->descriptor >= 0) close(file->descriptor);
  file->descriptor = -1;
  RestoreStopSignals(file);
}
