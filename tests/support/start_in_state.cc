// start_in_state: runs a program in a state that whoever starts it may leave
// it in, for the end-to-end tests:
//   start_in_state [SETTING]... -- PROGRAM [ARGUMENT]...
// Settings, applied in this order whatever order they are given in:
//   every descriptor above standard error is closed first, so that the
//   program starts with only those the settings leave;
//   --output-to-closed-pipe  standard output is a pipe that nobody reads;
//   --close=DESCRIPTOR       that descriptor is closed;
//   --umask=OCTAL            the file-mode creation mask;
//   --ignore=SIGNAL          that signal (a number) is ignored, which exec keeps;
//   --env=NAME=VALUE         an environment variable is set;
//   --open-files=N           RLIMIT_NOFILE, soft and hard, is N;
//   --user=ID                the user and group ID (the same number), with
//                            no supplementary groups: needs root.
// Exits with 127 when the setting or the program cannot be used.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
  bool output_to_closed_pipe = false;
  std::vector<int> closed;
  bool set_umask = false;
  mode_t umask_bits = 0;
  std::vector<int> ignored;
  std::vector<std::string> environment;
  long open_files = -1;
  long user = -1;
};

bool ReadSetting(const std::string& argument, Settings* settings) {
  auto value_of = [&](const char* name) -> const char* {
    size_t length = std::strlen(name);
    return argument.compare(0, length, name) == 0 ? argument.c_str() + length : nullptr;
  };
  if (argument == "--output-to-closed-pipe") {
    settings->output_to_closed_pipe = true;
  } else if (const char* descriptor = value_of("--close=")) {
    settings->closed.push_back(std::atoi(descriptor));
  } else if (const char* bits = value_of("--umask=")) {
    settings->set_umask = true;
    settings->umask_bits = static_cast<mode_t>(std::strtoul(bits, nullptr, 8));
  } else if (const char* signal_number = value_of("--ignore=")) {
    settings->ignored.push_back(std::atoi(signal_number));
  } else if (const char* variable = value_of("--env=")) {
    settings->environment.push_back(variable);
  } else if (const char* count = value_of("--open-files=")) {
    settings->open_files = std::atol(count);
  } else if (const char* id = value_of("--user=")) {
    settings->user = std::atol(id);
  } else {
    return false;
  }
  return true;
}

bool Apply(Settings& settings) {
  if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) return false;
  if (settings.output_to_closed_pipe) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    close(ends[0]);
    if (dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) return false;
    close(ends[1]);
  }
  for (int descriptor : settings.closed) close(descriptor);
  if (settings.set_umask) umask(settings.umask_bits);
  for (int signal_number : settings.ignored) {
    if (signal(signal_number, SIG_IGN) == SIG_ERR) return false;
  }
  for (std::string& variable : settings.environment) {
    if (putenv(variable.data()) != 0) return false;
  }
  if (settings.open_files >= 0) {
    rlimit limit = {static_cast<rlim_t>(settings.open_files),
                    static_cast<rlim_t>(settings.open_files)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  if (settings.user >= 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(settings.user)) != 0 ||
        setuid(static_cast<uid_t>(settings.user)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  int program = 1;
  while (program < argc && std::strcmp(argv[program], "--") != 0) {
    if (!ReadSetting(argv[program], &settings)) {
      std::fprintf(stderr, "start_in_state: unknown setting %s\n", argv[program]);
      return 127;
    }
    ++program;
  }
  if (program + 1 >= argc) {
    std::fprintf(stderr, "usage: start_in_state [SETTING]... -- PROGRAM [ARGUMENT]...\n");
    return 127;
  }
  if (!Apply(settings)) return 127;
  execv(argv[program + 1], argv + program + 1);
  return 127;
}
