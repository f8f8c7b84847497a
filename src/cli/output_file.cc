// CreateOutputFile, CommitOutputFile and DiscardOutputFile.
#include "cli/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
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
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&file->held_signals, signal_number);
  }
  sigprocmask(SIG_BLOCK, &file->held_signals, &file->signals_before);
  file->holding_signals = true;
}

// A signal that came meanwhile takes effect here, once no name is left over.
void ReleaseSignals(OutputFile* file) {
  if (!file->holding_signals) return;
  file->holding_signals = false;
  sigprocmask(SIG_SETMASK, &file->signals_before, nullptr);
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
  bool held_before = file->holding_signals;
  HoldSignals(file);
  std::string pattern = file->path + ".XXXXXX";
  int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    if (!held_before) ReleaseSignals(file);
    return false;
  }
  mode_t umask_bits = umask(0);
  umask(umask_bits);
  if (fchmod(descriptor, 0666 & ~umask_bits) != 0) {
    *error = errno;
    close(descriptor);
    unlink(pattern.c_str());
    if (!held_before) ReleaseSignals(file);
    return false;
  }
  file->descriptor = descriptor;
  // Moved, not copied: a copy could run out of memory with the file there.
  file->temporary = std::move(pattern);
  return true;
}

// Links the unnamed file under a new temporary name beside path.
bool LinkUnderTemporaryName(OutputFile* file, int* error) {
  std::string source = DescriptorPath(file->descriptor);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = file->path + ".XXXXXX";
    // mkstemp's names without its file: the link itself is the exclusive
    // creation, and fails with EEXIST on a clash.
    unsigned char random[6] = {};
    if (getrandom(random, sizeof(random), 0) != sizeof(random)) {
      *error = errno;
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
      return false;
    }
  }
  *error = EEXIST;
  return false;
}

void SyncDirectory(const std::string& path) {
  // Makes the new name durable; a directory that cannot be synced (some file
  // systems refuse) still holds the complete, synced file.
  int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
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
  close(old_descriptor);
  if (!old_temporary.empty()) unlink(old_temporary.c_str());
  if (file->temporary.empty()) ReleaseSignals(file);
  return file->descriptor;
}

bool CommitOutputFile(OutputFile* file, int* error) {
  if (fsync(file->descriptor) != 0) {
    *error = errno;
    DiscardOutputFile(file);
    return false;
  }
  if (file->temporary.empty()) {
    std::string source = DescriptorPath(file->descriptor);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, file->path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      bool closed = close(file->descriptor) == 0;
      if (!closed) *error = errno;
      file->descriptor = -1;
      if (!closed) {
        unlink(file->path.c_str());
        return false;
      }
      SyncDirectory(file->path);
      return true;
    }
    if (errno != EEXIST) {
      *error = errno;
      DiscardOutputFile(file);
      return false;
    }
    HoldSignals(file);
    if (!LinkUnderTemporaryName(file, error)) {
      ReleaseSignals(file);
      DiscardOutputFile(file);
      return false;
    }
  }
  // Closed before the rename: some file systems report a failed write only
  // when the file is closed.
  bool closed = close(file->descriptor) == 0;
  if (!closed) *error = errno;
  file->descriptor = -1;
  bool renamed = closed && rename(file->temporary.c_str(), file->path.c_str()) == 0;
  if (closed && !renamed) *error = errno;
  if (!renamed) unlink(file->temporary.c_str());
  file->temporary.clear();
  ReleaseSignals(file);
  if (renamed) SyncDirectory(file->path);
  return renamed;
}

void DiscardOutputFile(OutputFile* file) {
  if (file->descriptor >= 0) close(file->descriptor);
  file->descriptor = -1;
  if (!file->temporary.empty()) {
    unlink(file->temporary.c_str());
    file->temporary.clear();
  }
  ReleaseSignals(file);
}
