// ChooseOutputTarget: the refusals, and links followed.
#include "cli/output/output_target.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "cli/command/failure_report.h"

namespace {

bool IsTheInput(const struct stat& target, const char* input_file) {
  struct stat input;
  return stat(input_file, &input) == 0 && input.st_dev == target.st_dev &&
         input.st_ino == target.st_ino;
}

// Why a thing that is not the input and not a directory may not be
// replaced, or null when it may.
const char* RefusalOf(const struct stat& target) {
  if (S_ISREG(target.st_mode)) return nullptr;
  if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) return "is a device, not a file";
  if (S_ISFIFO(target.st_mode)) return "is a FIFO, not a file";
  if (S_ISSOCK(target.st_mode)) return "is a socket, not a file";
  return "is not a regular file";
}

bool Refuse(const char* output_file, const char* reason) {
  ReportRefusedOutput(output_file, reason);
  return false;
}

// A directory has the system's own reason, as when the name turns out to be
// one only at the end.
bool Judge(const char* output_file, const struct stat& target, const char* input_file) {
  if (IsTheInput(target, input_file)) {
    return Refuse(output_file, "is the input file; name another output with -o");
  }
  if (S_ISDIR(target.st_mode)) {
    ReportCouldNotWrite(output_file, EISDIR);
    return false;
  }
  const char* refusal = RefusalOf(target);
  return refusal == nullptr || Refuse(output_file, refusal);
}

// Follows the symbolic links that path leads through to what is not one,
// keeping a relative path relative (realpath would need every directory
// above the working one to be searchable). False with errno set: ENOENT
// when a link leads nowhere, ELOOP for a loop.
bool FollowLinks(std::string* path, struct stat* target) {
  for (int links = 0; links < 40; ++links) {
    if (lstat(path->c_str(), target) != 0) return false;
    if (!S_ISLNK(target->st_mode)) return true;
    std::string leads_to(PATH_MAX, '\0');
    ssize_t length = readlink(path->c_str(), leads_to.data(), leads_to.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) >= leads_to.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    leads_to.resize(static_cast<size_t>(length));
    size_t slash = path->rfind('/');
    if (leads_to[0] != '/' && slash != std::string::npos) {
      leads_to = path->substr(0, slash + 1) + leads_to;
    }
    *path = leads_to;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool ChooseOutputTarget(const char* output_file, const char* input_file, std::string* path) {
  *path = output_file;
  struct stat named;
  if (lstat(output_file, &named) != 0) return true;
  if (!S_ISLNK(named.st_mode)) return Judge(output_file, named, input_file);
  struct stat target;
  if (!FollowLinks(path, &target)) {
    if (errno == ENOENT) return Refuse(output_file, "is a symbolic link that leads nowhere");
    ReportCouldNotWrite(output_file, errno);
    return false;
  }
  return Judge(output_file, target, input_file);
}
