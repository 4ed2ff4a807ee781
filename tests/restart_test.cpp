#include "shell/restart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace vetrolog::shell {
namespace {

TEST(Restart, RunsTheProgramAgainWithTheSameArguments) {
  test::TempDir dir;
  const auto out = dir.path() / "args";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      restartProcess("/bin/sh", {"sh", "-c", "printf '%s|' \"$0\" \"$@\" > \"$1\"; exit 7", "again",
                                 out.string(), "--automation"});
    } catch (...) {
    }
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "again|" + out.string() + "|--automation|");
}

TEST(Restart, AMissingProgramIsAnError) {
  try {
    restartProcess("/nonexistent/vetrolog", {"vetrolog"});
    FAIL() << "returned";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not restart Vetrolog from /nonexistent/vetrolog: No such file or directory");
  }
}

TEST(Restart, KnowsTheRunningProgramFile) {
  const auto program = runningProgram();
  EXPECT_TRUE(program.is_absolute());
  EXPECT_EQ(program.filename(), "vetrolog_tests");
}

}  // namespace
}  // namespace vetrolog::shell
