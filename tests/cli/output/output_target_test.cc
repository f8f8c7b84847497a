// End to end: what -o does to each kind of thing its name may stand for,
// run by root and by another user, with unnamed files and with the named
// temporary file the command falls back on: the exit status, the lines, and
// the target's type, bytes, mode and owner afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"

namespace {

constexpr uid_t kNobody = 65534;
const char kPicture[] = "the new picture";  // in the table: the binarized page

enum class Owner { kUnchanged, kRunner, kNobody };

struct Target {
  const char* what;
  std::string name;  // what -o is given
  std::function<void(const std::string& directory)> set_up;
  bool needs_root;
  int exit_status;
  std::string errors;   // on standard error, for a refusal
  std::string checked;  // the name looked at afterwards (through any link)
  mode_t type;          // S_IFREG, S_IFDIR, ... of `checked` afterwards, not following it
  std::string bytes;    // of `checked`, or kPicture
  mode_t mode;          // permission bits afterwards, for a regular file
  Owner owner;          // of a regular file afterwards
};

void MakeSocket(const std::string& path) {
  int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(unix_socket);
}

// A folder anyone may write into, whatever the umask of the tests.
void MakeFolder(const std::string& path) {
  mkdir(path.c_str(), 0777);
  chmod(path.c_str(), 0777);
}

std::string Refused(const std::string& name, const std::string& reason) {
  return "dorvik: \"" + name + "\": " + reason + "\n";
}

class OutputTargetTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    page_ = RandomGreyBitmap(21, 13, 3);
    FreeImage_SetDotsPerMeterX(page_.get(), 11811);
    FreeImage_SetDotsPerMeterY(page_.get(), 11811);
    Save(page_.get(), FIF_PNG, "page.png");
    chmod(Path("page.png").c_str(), 0644);
    page_bytes_ = ReadFile(Path("page.png"));
    chmod(directory_.c_str(), 0777);
  }

  // Every target and its set-up; other_owner owns the file of another owner.
  std::vector<Target> Targets(uid_t other_owner) const {
    const std::string long_name = std::string(251, 'n') + ".tif";
    const std::string input = "is the input file; name another output with -o";
    auto old_file = [](const std::string& name, mode_t mode, uid_t owner) {
      return [=](const std::string& directory) {
        WriteFile(directory + "/" + name, kOldOutput);
        chmod((directory + "/" + name).c_str(), mode);
        if (owner != geteuid()) {
          ASSERT_EQ(chown((directory + "/" + name).c_str(), owner, owner), 0);
        }
      };
    };
    return {
        {"the input by name", "page.png", nullptr, false, 1, Refused("page.png", input), "page.png",
         S_IFREG, page_bytes_, 0644, Owner::kUnchanged},
        {"the input by another path", "sub/../page.png",
         [](const std::string& directory) { MakeFolder(directory + "/sub"); }, false, 1,
         Refused("sub/../page.png", input), "page.png", S_IFREG, page_bytes_, 0644,
         Owner::kUnchanged},
        {"the input by a hard link", "hard.png",
         [](const std::string& directory) {
           ASSERT_EQ(link((directory + "/page.png").c_str(), (directory + "/hard.png").c_str()), 0);
         },
         false, 1, Refused("hard.png", input), "hard.png", S_IFREG, page_bytes_, 0644,
         Owner::kUnchanged},
        {"the input by a symbolic link", "link.png",
         [](const std::string& directory) {
           ASSERT_EQ(symlink("page.png", (directory + "/link.png").c_str()), 0);
         },
         false, 1, Refused("link.png", input), "link.png", S_IFLNK, "", 0, Owner::kUnchanged},
        {"a directory", "folder",
         [](const std::string& directory) { MakeFolder(directory + "/folder"); }, false, 1,
         Refused("folder", "Is a directory"), "folder", S_IFDIR, "", 0, Owner::kUnchanged},
        {"a device like /dev/null", "null",
         [](const std::string& directory) {
           ASSERT_EQ(mknod((directory + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         true, 1, Refused("null", "is a device, not a file"), "null", S_IFCHR, "", 0,
         Owner::kUnchanged},
        {"a device like /dev/full", "full",
         [](const std::string& directory) {
           ASSERT_EQ(mknod((directory + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
         },
         true, 1, Refused("full", "is a device, not a file"), "full", S_IFCHR, "", 0,
         Owner::kUnchanged},
        {"a FIFO", "fifo",
         [](const std::string& directory) {
           ASSERT_EQ(mkfifo((directory + "/fifo").c_str(), 0666), 0);
         },
         false, 1, Refused("fifo", "is a FIFO, not a file"), "fifo", S_IFIFO, "", 0,
         Owner::kUnchanged},
        {"a socket", "socket",
         [](const std::string& directory) { MakeSocket(directory + "/socket"); }, false, 1,
         Refused("socket", "is a socket, not a file"), "socket", S_IFSOCK, "", 0,
         Owner::kUnchanged},
        {"a dangling link", "dangling",
         [](const std::string& directory) {
           ASSERT_EQ(symlink("nowhere.tif", (directory + "/dangling").c_str()), 0);
         },
         false, 1, Refused("dangling", "is a symbolic link that leads nowhere"), "dangling",
         S_IFLNK, "", 0, Owner::kUnchanged},
        // The link stays; the file it leads to, in another directory, is
        // replaced there, keeping its mode.
        {"a symbolic link to a file", "to-file",
         [](const std::string& directory) {
           MakeFolder(directory + "/elsewhere");
           WriteFile(directory + "/elsewhere/real.tif", kOldOutput);
           chmod((directory + "/elsewhere/real.tif").c_str(), 0640);
           ASSERT_EQ(symlink("elsewhere/real.tif", (directory + "/to-file").c_str()), 0);
         },
         false, 0, "", "elsewhere/real.tif", S_IFREG, kPicture, 0640, Owner::kRunner},
        {"a new name of 255 bytes", long_name, nullptr, false, 0, "", long_name, S_IFREG, kPicture,
         0666 & ~0022, Owner::kRunner},
        {"a name of 255 bytes replaced", long_name, old_file(long_name, 0604, geteuid()), false, 0,
         "", long_name, S_IFREG, kPicture, 0604, Owner::kRunner},
        // Root gives the new file the old one's owner; another user cannot,
        // and keeps the mode alone.
        {"a 0600 file of another owner", "private.tif", old_file("private.tif", 0600, other_owner),
         true, 0, "", "private.tif", S_IFREG, kPicture, 0600, Owner::kNobody},
    };
  }

  // Runs every target, each in a fresh state of the directory. Another user
  // runs copies of the command and the shim, since the build may lie where
  // only root can reach it (a clone in /root, as CI has it).
  void RunTargets(bool as_nobody, bool unnamed_files) {
    std::vector<std::string> settings = {"--umask=022"};
    std::string shim = DORVIK_FAULT_SHIM;
    binary_ = DORVIK_BINARY;
    if (as_nobody) {
      settings.push_back("--user=" + std::to_string(kNobody));
      binary_ = CopyForAnyone(DORVIK_BINARY, "dorvik");
      shim = CopyForAnyone(DORVIK_FAULT_SHIM, "fault_shim.so");
    }
    if (!unnamed_files) {
      settings.push_back("--env=LD_PRELOAD=" + shim);
      settings.push_back("--env=DORVIK_REFUSE_TMPFILE=1");
    }
    wrapper_ = {DORVIK_START_IN_STATE};
    wrapper_.insert(wrapper_.end(), settings.begin(), settings.end());
    wrapper_.push_back("--");
    std::vector<bool> white = ReferenceBinarize(page_.get(), 5, 0.1, 0, 255);
    for (const Target& target : Targets(as_nobody ? 0 : kNobody)) {
      SCOPED_TRACE(std::string(target.what) + (as_nobody ? ", as nobody" : ", as root") +
                   (unnamed_files ? "" : ", named temporary file"));
      if (target.needs_root && geteuid() != 0) continue;
      for (const std::string& name : Listing()) {
        if (name != "page.png") {
          ASSERT_EQ(std::system(("rm -rf -- '" + Path(name) + "'").c_str()), 0);
        }
      }
      if (target.set_up) target.set_up(directory_);
      std::vector<std::string> before = Listing();
      CommandResult result = Run({"-o", target.name, "page.png", "5", "0.1", "0", "255"});
      EXPECT_EQ(result.exit_status, target.exit_status) << result.output << result.errors;
      EXPECT_EQ(result.output,
                target.exit_status == 0 ? "" : "Could not write \"" + target.name + "\".\n");
      EXPECT_EQ(result.errors, target.errors);
      if (target.set_up || target.exit_status != 0) {
        EXPECT_EQ(Listing(), before);  // no temporary file left, nothing else made
      } else {
        std::vector<std::string> expected = {target.name, "page.png"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(), expected);
      }
      struct stat after;
      ASSERT_EQ(lstat(Path(target.checked).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & S_IFMT, target.type);
      if (target.type != S_IFREG) continue;
      if (target.bytes == kPicture) {
        BitmapHandle written(FreeImage_Load(FIF_TIFF, Path(target.checked).c_str(), 0));
        EXPECT_TRUE(IsPicture(written.get(), page_.get(), white));
      } else {
        EXPECT_EQ(ReadFile(Path(target.checked)), target.bytes);
      }
      EXPECT_EQ(after.st_mode & 07777, target.mode);
      uid_t user = target.owner == Owner::kUnchanged ? geteuid() : kNobody;
      gid_t group = target.owner == Owner::kUnchanged ? getegid() : kNobody;
      if (target.owner == Owner::kRunner && !as_nobody) {
        user = geteuid();
        group = getegid();
      }
      EXPECT_EQ(after.st_uid, user);
      EXPECT_EQ(after.st_gid, group);
    }
  }

  // A copy of a program in a folder beside the test's own, both open to
  // every user; removed with the fixture.
  std::string CopyForAnyone(const std::string& path, const std::string& name) {
    if (programs_.empty()) {
      programs_ = MakeTemporaryDirectory();
      chmod(programs_.c_str(), 0755);
      chmod(programs_.substr(0, programs_.rfind('/')).c_str(), 0755);
    }
    std::string copy = programs_ + "/" + name;
    WriteFile(copy, ReadFile(path));
    chmod(copy.c_str(), 0755);
    return copy;
  }

  void TearDown() override {
    if (!programs_.empty()) RemoveTree(programs_);
    CommandTest::TearDown();
  }

  BitmapHandle page_;
  std::string page_bytes_;
  std::string programs_;
};

TEST_F(OutputTargetTest, TheDefaultOutputIsRefusedWhenItIsTheInput) {
  ASSERT_EQ(rename(Path("page.png").c_str(), Path("filtered.tif").c_str()), 0);
  CommandResult result = Run({"filtered.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Could not write \"filtered.tif\".\n");
  EXPECT_EQ(result.errors,
            Refused("filtered.tif", "is the input file; name another output with -o"));
  EXPECT_EQ(ReadFile(Path("filtered.tif")), page_bytes_);
  EXPECT_EQ(Listing(), std::vector<std::string>{"filtered.tif"});
}

TEST_F(OutputTargetTest, EachTargetIsReplacedOrRefusedAsItMayBe) {
  for (bool unnamed_files : {true, false}) {
    if (!unnamed_files && kSanitized) continue;  // the shim cannot come before the runtime
    RunTargets(false, unnamed_files);
    if (geteuid() == 0) RunTargets(true, unnamed_files);
  }
}

}  // namespace
