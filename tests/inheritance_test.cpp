// A program that the caller (or another of its threads) starts while the
// library has a policy or version file open inherits none of the library's
// descriptors: each is opened close-on-exec. The library logs while the file
// is open; the logger starts a program there, which lists the descriptors
// it holds after its exec.
#include <android/log.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "device.h"
#include "veltocust.h"

using vctest::WriteDeviceFile;

namespace {

// Opened without O_CLOEXEC by the test itself, so that the listing shows it
// can see an inherited descriptor at all.
constexpr const char* kInheritedOnPurpose = "/data/inherited-on-purpose";

std::string gTrigger;  // the start of the line logged while the file is open
std::string gListing;  // what the started program printed; empty until then

// `ls -l /proc/self/fd` after an exec: one line per descriptor it inherited,
// "N -> /path".
std::string ListDescriptorsOfAStartedProgram() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);  // the copy at 1 is inherited
    execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  char chunk[1024];
  for (ssize_t got; (got = read(out[0], chunk, sizeof(chunk))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    listing.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return listing;
}

bool Lists(const std::string& listing, const std::string& path) {
  return listing.find("-> " + path + "\n") != std::string::npos;
}

void StartAProgramOnTheTrigger(const struct __android_logger_data*, const char* message) {
  if (gListing.empty() && message != nullptr && std::string(message).rfind(gTrigger, 0) == 0) {
    gListing = ListDescriptorsOfAStartedProgram();
  }
}

}  // namespace

TEST(Inheritance, ProgramsStartedMeanwhileInheritNoDescriptorOfTheLibrary) {
  const std::string sizeRefused = "GetCustDirFromLocal: ftell length null or longer than maxContentBufSize: 0, ";
  struct Case {
    const char* name;
    const char* file;      // the file the library holds open when it logs
    std::string content;   // an empty policy file is refused while it is open
    int dataSource;
    std::string trigger;
    std::function<void()> call;
  };
  auto list = [] { vctest::DirList dirs(get_cfg_dir_list()); };
  const Case cases[] = {
      {"system COTA file", vctest::kCotaPolicyFile, "", 0, sizeRefused + "4096", list},
      {"vendor COTA file", vctest::kVendorCotaPolicyFile, "", 1, sizeRefused + "4096", list},
      {"recovery file", vctest::kRecoveryPolicyFile, "", 0, sizeRefused + "512", list},
      {"version file", "/data/cota/para/ver/version.txt", "=refused\nversion=1\n", 0, "invalid key or value",
       [] { vctest::CBlock<_cota_file_info> info(get_download_cfg_file("ver", "f.cfg")); }},
  };
  WriteDeviceFile("/data/cota/para/f.cfg", "x");
  WriteDeviceFile(kInheritedOnPurpose, "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDeviceFile(c.file, c.content);
    vctest::ScopedDataSource source(c.dataSource);
    int onPurpose = open(kInheritedOnPurpose, O_RDONLY);
    ASSERT_GE(onPurpose, 0);
    gTrigger = c.trigger;
    gListing.clear();
    const int savedPriority = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(StartAProgramOnTheTrigger);
    c.call();
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(savedPriority);
    close(onPurpose);
    std::remove(c.file);
    ASSERT_FALSE(gListing.empty()) << "the line \"" << c.trigger << "\" was not logged, or the program printed nothing";
    EXPECT_TRUE(Lists(gListing, kInheritedOnPurpose)) << "the listing cannot show an inherited descriptor:\n"
                                                      << gListing;
    EXPECT_FALSE(Lists(gListing, c.file)) << "the started program inherited " << c.file << ":\n" << gListing;
  }
}
