// End to end: the built program started without a shell, as a user's
// script starts it, with its standard output taken apart byte by byte.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "support/child_process.h"
#include "support/guid_text.h"
#include "support/program_under_test.h"
#include "version.h"

namespace {

const std::string kProgram = ProgramUnderTest();

// The message tessera gives for a failed write, in the system's words.
std::string WriteError(unsigned long code) {
  return "tessera: write error: " + SystemErrorText(code) + LineEnd();
}

std::string WithLineEnds(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n')
      result += LineEnd();
    else
      result += c;
  }
  return result;
}

const std::string kUsage =
    WithLineEnds("Tessera32 " TESSERA_VERSION_SHORT "  " TESSERA_COPYRIGHT
                 "\n"
                 "\n"
                 "Usage:\n"
                 "  tessera [<num>]\n"
                 "\n"
                 "  Generates <num> number of GUIDs.  If <num> is omitted <num> then it\n"
                 "  generates one GUID.\n");

// What a run writes on standard output.
enum class Output { kLines, kUsageText, kNothing };
using enum Output;

struct Case {
  const char* name;
  std::vector<std::string> args;
  Output output;
  std::size_t lines;  // for kLines
};

const Case kCases[] = {
    {"no argument", {}, kLines, 1},
    {"count", {"3"}, kLines, 3},
    {"plus sign", {"+2"}, kLines, 2},
    {"leading white space", {"  7"}, kLines, 7},
    {"trailing letters", {"7x"}, kLines, 7},
    {"wraps 2^32+1 to one", {"4294967297"}, kLines, 1},
    {"zero", {"0"}, kUsageText, 0},
    {"minus zero", {"-0"}, kUsageText, 0},
    {"lone minus", {"-"}, kUsageText, 0},
    {"lone plus", {"+"}, kUsageText, 0},
    {"letters", {"abc"}, kUsageText, 0},
    {"empty", {""}, kUsageText, 0},
    {"sign then space", {"+ 1"}, kUsageText, 0},
    {"two signs", {"+-1"}, kUsageText, 0},
    {"high-bit byte first",
     {"\xa0"
      "7"},
     kUsageText,
     0},
    // Characters outside ASCII reach the count as UTF-8 bytes, on Windows
    // too (its manifest asks for UTF-8): never as the digits, spaces or
    // signs that a system code page's best fit would make of them.
    {"fullwidth digit", {"\uFF15"}, kUsageText, 0},
    {"fullwidth digits", {"\uFF11\uFF12"}, kUsageText, 0},
    {"superscript digit", {"\u2075"}, kUsageText, 0},
    {"ideographic space first",
     {"\u3000"
      "7"},
     kUsageText,
     0},
    {"minus sign",
     {"\u2212"
      "5"},
     kUsageText,
     0},
    {"wraps 2^32 to zero", {"4294967296"}, kUsageText, 0},
    {"two arguments", {"3", "4"}, kUsageText, 0},
    {"three arguments", {"1", "", "x"}, kUsageText, 0},
    {"negative", {"-2"}, kNothing, 0},
    {"wraps 2^31 negative", {"2147483648"}, kNothing, 0},
};

TEST(Command, ArgumentTable) {
  // A wrong usage text would be the same wrong text in every case that
  // shows it: its diff is printed once, the other cases only name it.
  bool usage_diff_shown = false;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram(kProgram, c.args);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.err, "");
    switch (c.output) {
      case kLines:
        EXPECT_EQ(r.exit_code, kExitSuccess);
        ExpectIdentifierLines(r.out, c.lines);
        break;
      case kUsageText:
        EXPECT_EQ(r.exit_code, kExitUsage);
        if (!usage_diff_shown) {
          EXPECT_EQ(r.out, kUsage);
          usage_diff_shown = r.out != kUsage;
        } else {
          EXPECT_TRUE(r.out == kUsage) << "not the usage text (its diff is above)";
        }
        break;
      case kNothing:
        EXPECT_EQ(r.exit_code, kExitSuccess);
        EXPECT_EQ(r.out, "");
        break;
    }
  }
}

TEST(Command, ManyLinesAllDistinct) {
  const RunResult r = RunProgram(kProgram, {"20000"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  ExpectIdentifierLines(r.out, 20000);
}

// Each line must leave in one write, and the usage text in one write: on a
// SOCK_SEQPACKET socket or a message-mode pipe every write arrives as a
// message of its own.
TEST(Command, OneWritePerLine) {
  if (!SinkSupported(StdoutSink::kMessages)) GTEST_SKIP() << "no message-mode output here";
  RunOptions options;
  options.sink = StdoutSink::kMessages;

  RunResult r = RunProgram(kProgram, {"5"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  ASSERT_EQ(r.messages.size(), 5u);
  for (const auto& message : r.messages) {
    ASSERT_EQ(message.size(), 38 + LineEnd().size());
    EXPECT_TRUE(IsGuidText(message.substr(0, 38)));
  }

  r = RunProgram(kProgram, {"0"}, options);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], kUsage);
}

// A pipe left non-blocking, whose reader pauses while the pipe fills: the
// command waits for it, as on a blocking pipe, and every line arrives
// whole.
TEST(Command, WaitsForANonBlockingPipe) {
  if (!SinkSupported(StdoutSink::kNonBlockingPipe)) GTEST_SKIP() << "no non-blocking pipe here";
  RunOptions options;
  options.sink = StdoutSink::kNonBlockingPipe;
  bool paused = false;
  options.while_reading = [&paused](long, std::chrono::milliseconds) {
    if (!paused) std::this_thread::sleep_for(std::chrono::seconds(1));
    paused = true;
  };
  const RunResult r = RunProgram(kProgram, {"20000"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, kExitSuccess);
  ExpectIdentifierLines(r.out, 20000);
}

// Text-mode line ends and exact bytes hold in a regular file as in a pipe.
TEST(Command, WritesToARegularFile) {
  RunOptions options;
  options.sink = StdoutSink::kFile;
  RunResult r = RunProgram(kProgram, {"3"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  EXPECT_EQ(r.out.size(), 3 * (38 + LineEnd().size()));
  ExpectIdentifierLines(r.out, 3);

  r = RunProgram(kProgram, {"0"}, options);
  EXPECT_EQ(r.exit_code, kExitUsage);
  EXPECT_EQ(r.out, kUsage);
}

// A full disk must stop a huge run at once, with one message and status 1.
TEST(CommandFailure, FullDevice) {
  if (!SinkSupported(StdoutSink::kFull)) GTEST_SKIP() << "no /dev/full here";
  RunOptions options;
  options.sink = StdoutSink::kFull;
  // The harness's own limit: one of its own here was short enough for a
  // child under valgrind on a loaded machine to reach before it failed.
  for (const char* count : {"2147483647", "0"}) {
    SCOPED_TRACE(count);
    const RunResult r = RunProgram(kProgram, {count}, options);
    ASSERT_FALSE(r.timed_out) << "kept writing after the first failure";
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_EQ(r.err, WriteError(ENOSPC));
  }
}

// As under `ulimit -f`: the write that passes the limit is cut short, the
// next one fails with EFBIG, and the run ends with the message and
// status 1 rather than by SIGXFSZ, with the whole lines before it and
// the part of the next one that fit.
TEST(CommandFailure, FileSizeLimit) {
  if (!FileSizeLimitSupported()) GTEST_SKIP() << "no file-size limit here";
  RunOptions options;
  options.sink = StdoutSink::kFile;
  options.file_size_limit = 100;
  const RunResult r = RunProgram(kProgram, {"10"}, options);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, kExitFailure);
  EXPECT_EQ(r.err, WriteError(EFBIG));
  ASSERT_EQ(r.out.size(), 100u);
  ExpectIdentifierLines(r.out.substr(0, 78), 2);
}

TEST(CommandFailure, ClosedStandardOutput) {
  // valgrind opens its log where the closed descriptor 1 was, so the
  // program would find an open standard output.
  if (std::getenv("TESSERA_TEST_UNDER_VALGRIND") != nullptr)
    GTEST_SKIP() << "standard output cannot be closed under valgrind";
  RunOptions options;
  options.sink = StdoutSink::kClosed;
  options.timeout = std::chrono::seconds(10);
  for (const char* count : {"2147483647", "0"}) {
    SCOPED_TRACE(count);
    const RunResult r = RunProgram(kProgram, {count}, options);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, kExitFailure);
    EXPECT_EQ(r.err.rfind("tessera: write error: ", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
}

// Asking for nothing succeeds even where nothing could be written.
TEST(CommandFailure, NegativeCountNeedsNoOutput) {
  RunOptions options;
  options.sink = StdoutSink::kClosed;
  const RunResult r = RunProgram(kProgram, {"-5"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  EXPECT_EQ(r.err, "");
}

// With SIGPIPE ignored by the parent (or on Windows, which has none), a
// reader that goes away is an ordinary write failure, and the message says
// so in the system's words rather than as a C runtime's "Invalid argument".
TEST(CommandFailure, ReaderGoneWithSigpipeIgnored) {
  RunOptions options;
  options.ignore_sigpipe = true;
  options.read_limit = 1;
  options.timeout = std::chrono::seconds(10);
  const RunResult r = RunProgram(kProgram, {"2147483647"}, options);
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitFailure);
  EXPECT_EQ(r.err.rfind("tessera: write error: ", 0), 0u) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  std::string message = r.err;
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(message.find("pipe"), std::string::npos) << r.err;
}

#ifdef SIGPIPE
// As in `tessera 100000000 | head -1`: the default action ends the run.
TEST(CommandFailure, ReaderGoneEndsBySigpipe) {
  RunOptions options;
  options.read_limit = 1;
  options.timeout = std::chrono::seconds(10);
  const RunResult r = RunProgram(kProgram, {"2147483647"}, options);
  ASSERT_FALSE(r.timed_out);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}
#endif

// A build of the command whose generator always fails. The message
// leaves in one write, so that messages of parallel runs cannot mix.
TEST(CommandFailure, GeneratorFailureWritesNoIdentifier) {
  RunOptions options;
  options.err_messages = true;
  const RunResult r = RunProgram(ProgramBesideTest(TESSERA_FAILING_PROGRAM_NAME), {"3"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitFailure);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("tessera: cannot generate identifier: ", 0), 0u) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  ASSERT_EQ(r.err_messages.size(), 1u) << r.err;
  EXPECT_EQ(r.err_messages[0], r.err);
}

// Writes that take part of what they are given, made by a build of the
// command whose system write is a stand-in that follows the plan of
// support/short_writes.h: the rest must follow, never the start again;
// a write that then takes nothing, or fails, ends the run with the bytes
// that got out, one message and status 1.
TEST(CommandFault, ShortWrites) {
  const WriteErrorCodes codes = ShortWriteErrorCodes();
  const std::size_t line = 38 + LineEnd().size();
  struct ShortWriteCase {
    const char* name;
    const char* plan;
    const char* count;
    int status;
    std::string message;
    // The answer exists only where calls are interrupted or would block.
    bool posix = false;
    const char* variable = "TESSERA_SHORT_WRITES";
  };
  const ShortWriteCase cases[] = {
      {"part of the second line, then the rest", "2 part", "3", kExitSuccess, ""},
      {"one byte at a time", "1 bytes", "3", kExitSuccess, ""},
      {"the usage text one byte at a time", "1 bytes", "0", kExitUsage, ""},
      {"nothing after part of a line", "2 zero", "3", kExitFailure, WriteError(codes.no_progress)},
      {"a failure after part of a line", "2 error", "3", kExitFailure, WriteError(codes.failure)},
      {"interrupted after part of a line", "2 interrupted", "3", kExitSuccess, "", true},
      {"would block after part of a line", "2 wouldblock", "3", kExitSuccess, "", true},
      {"the random source interrupted", "1 interrupted", "3", kExitSuccess, "", true,
       "TESSERA_SHORT_RANDOM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix && !InterruptedCallsExist()) continue;
    RunOptions options;
    options.environment = {{c.variable, c.plan}};
    options.timeout = std::chrono::seconds(10);
    const RunResult r =
        RunProgram(ProgramBesideTest(TESSERA_SHORT_WRITES_PROGRAM_NAME), {c.count}, options);
    ASSERT_FALSE(r.timed_out) << "no progress, and no end";
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.message);
    if (c.status == kExitUsage) {
      EXPECT_EQ(r.out, kUsage);
    } else if (c.status == kExitSuccess) {
      ExpectIdentifierLines(r.out, 3);
    } else {
      // The first line, and the part of the second that was taken.
      ASSERT_EQ(r.out.size(), line + 10) << r.out;
      ExpectIdentifierLines(r.out.substr(0, line), 1);
      EXPECT_EQ(r.out[line], '{');
    }
  }
}

// A random source that gives half of what it is asked: the pool is filled
// by asking again, never taken as full, so no identifier repeats.
TEST(CommandFault, PartialRandomRefill) {
  if (!InterruptedCallsExist()) GTEST_SKIP() << "the random source here is the system's generator";
  RunOptions options;
  options.environment = {{"TESSERA_SHORT_RANDOM", "1 part"}};
  const RunResult r =
      RunProgram(ProgramBesideTest(TESSERA_SHORT_WRITES_PROGRAM_NAME), {"600"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  EXPECT_EQ(r.err, "");
  ExpectIdentifierLines(r.out, 600);
  std::set<std::string> distinct;
  for (std::size_t at = 0; at + 38 <= r.out.size(); at += 38 + LineEnd().size()) {
    distinct.insert(r.out.substr(at, 38));
  }
  EXPECT_EQ(distinct.size(), 600u);
}

// What a run that the system's answer ended left: the lines written
// before it (or the usage text), one message and status 1.
constexpr int kUsageBefore = -1;

void ExpectEndedWith(const RunResult& r, int lines_before, const std::string& message) {
  ASSERT_FALSE(r.timed_out) << "no progress, and no end";
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, kExitFailure);
  EXPECT_EQ(r.err, message);
  if (lines_before == kUsageBefore)
    EXPECT_EQ(r.out, kUsage);
  else
    ExpectIdentifierLines(r.out, static_cast<std::size_t>(lines_before));
}

// Answers of the system that no ordinary file gives, made by a seccomp
// filter in the child: each must end the run, and never spin.
struct FaultCase {
  const char* name;
  const char* count;
  InjectedFault fault;
  int lines_before;  // kUsageBefore: the usage text was written
  std::string message;
};

const std::string kNoSpace = WriteError(ENOSPC);
const std::string kWriteEio = WriteError(EIO);

using Call = InjectedFault::Call;
const FaultCase kFaultCases[] = {
    {"write takes nothing, first line", "10", {Call::kWriteStandardOutput, 1}, 0, kNoSpace},
    {"write takes nothing, third line", "10", {Call::kWriteStandardOutput, 3}, 2, kNoSpace},
    {"write takes nothing, usage text", "0", {Call::kWriteStandardOutput, 1}, 0, kNoSpace},
    {"close fails after the last line", "3", {Call::kCloseStandardOutput, 1, 0, EIO}, 3, kWriteEio},
    {"close fails after the usage text",
     "0",
     {Call::kCloseStandardOutput, 1, 0, EIO},
     kUsageBefore,
     kWriteEio},
};

TEST(CommandFault, InjectedAnswersEndTheRun) {
  if (const auto why = FaultInjectionUnsupported()) GTEST_SKIP() << *why;
  for (const auto& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.fault = c.fault;
    options.timeout = std::chrono::seconds(10);
    ExpectEndedWith(RunProgram(kProgram, {c.count}, options), c.lines_before, c.message);
  }
}

// The random source giving nothing, or failing, made by the short-writing
// build's stand-in for getrandom (support/short_writes.h), which the C
// library's path to the kernel cannot pass by: each must end the run
// with the identifiers of the refills before it, and never spin.
TEST(CommandFault, RandomSourceAnswersEndTheRun) {
  if (!InterruptedCallsExist()) GTEST_SKIP() << "the random source here is the system's generator";
  const std::string no_data =
      "tessera: cannot generate identifier: " + SystemErrorText(ENODATA) + "\n";
  const std::string failure = "tessera: cannot generate identifier: " + SystemErrorText(EIO) + "\n";
  struct RandomCase {
    const char* name;
    const char* plan;
    const char* count;
    int lines_before;
    std::string message;
  };
  // The pool serves 256 identifiers a refill.
  const RandomCase cases[] = {
      {"gives nothing, first refill", "1 zero", "3", 0, no_data},
      {"gives nothing, second refill", "2 zero", "300", 256, no_data},
      {"fails, second refill", "2 error", "300", 256, failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.environment = {{"TESSERA_SHORT_RANDOM", c.plan}};
    options.timeout = std::chrono::seconds(10);
    ExpectEndedWith(
        RunProgram(ProgramBesideTest(TESSERA_SHORT_WRITES_PROGRAM_NAME), {c.count}, options),
        c.lines_before, c.message);
  }
}

// The close is checked, yet a run that writes nothing never touches
// standard output: a negative count still succeeds with it closed.
TEST(CommandFault, CloseAnsweredOnlyAfterOutput) {
  if (const auto why = FaultInjectionUnsupported()) GTEST_SKIP() << *why;
  RunOptions options;
  options.fault = InjectedFault{Call::kCloseStandardOutput, 1, 0, EIO};
  const RunResult r = RunProgram(kProgram, {"-1"}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, kExitSuccess);
  EXPECT_EQ(r.err, "");
}

}  // namespace
