// The command under load: many writers on one pipe, a run far longer than
// its reader, and the statistics of a large sample.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/guid_text.h"
#include "support/program_under_test.h"

namespace {

const std::string kProgram = ProgramUnderTest();

// Every line is one write of fewer than PIPE_BUF bytes, which a pipe keeps
// whole however many writers share it.
TEST(Stress, ManyWritersOnOnePipe) {
  constexpr int kWriters = 12;
  constexpr int kLinesEach = 5000;
  const RunResult r =
      RunConcurrently(kProgram, {std::to_string(kLinesEach)}, kWriters, std::chrono::seconds(120));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  constexpr std::size_t kLines = kWriters * kLinesEach;
  ExpectIdentifierLines(r.out, kLines);
  RecordProperty("lines", static_cast<int>(kLines));
}

#ifdef SIGPIPE
// Peak resident memory of a running process (Linux VmHWM), 0 where /proc
// does not tell. It counts only the program's own pages, unlike the peak
// wait4 reports, which includes the parent's at spawn.
long PeakKib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:" && status >> value) return value;
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// Far more asked for than read: the run must end by SIGPIPE as soon as the
// reader goes, and its memory must not grow while it runs.
TEST(Stress, LongRunEndsWithItsReader) {
  RunOptions options;
  options.read_for = std::chrono::seconds(3);
  options.timeout = std::chrono::seconds(20);
  // Sampled at a tenth of the read and again just before its end.
  long early_peak_kib = 0;
  long late_peak_kib = 0;
  options.while_reading = [&](long pid, std::chrono::milliseconds elapsed) {
    if (early_peak_kib == 0 && elapsed >= options.read_for / 10) early_peak_kib = PeakKib(pid);
    if (elapsed >= options.read_for - std::chrono::milliseconds(50)) late_peak_kib = PeakKib(pid);
  };
  const RunResult r = RunProgram(kProgram, {"2000000000"}, options);
  ASSERT_FALSE(r.timed_out) << "still running after its reader had gone";
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
  const auto lines = Lines(r.out.substr(0, r.out.rfind('\n') + 1));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) ASSERT_TRUE(IsGuidText(line));
  // Under valgrind the figures are the tool's own, which grow as it works.
  if (std::getenv("TESSERA_TEST_UNDER_VALGRIND") != nullptr)
    GTEST_SKIP() << "the run ended as it should; its memory is not measured under valgrind";
  if (early_peak_kib == 0 || late_peak_kib == 0)
    GTEST_SKIP() << "the run ended as it should; its memory was not measured, since "
                    "/proc/<pid>/status could not be read";
  EXPECT_LE(late_peak_kib - early_peak_kib, 256) << "memory grew with the count";
  RecordProperty("early_peak_kib", static_cast<int>(early_peak_kib));
  RecordProperty("late_peak_kib", static_cast<int>(late_peak_kib));
}
#endif

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// 100,000 identifiers: the 6 fixed bits never change, and each of the
// other 122 is set in close to half of them. For a fair source the count
// of one bit has mean 50,000 and standard deviation 158; a bound of 1,000
// (6.3 deviations) is passed by all 122 bits together with probability
// above 1 - 10^-7, while a stuck, missing or copied byte fails it at once.
TEST(Stress, EveryRandomBitVaries) {
  constexpr int kSample = 100000;
  RunOptions options;
  // Only a guard against a run that hangs: 100,000 lines take a second
  // natively, but far longer under an emulator on a busy machine, where
  // the usual 20 seconds were seen to run out.
  options.timeout = std::chrono::minutes(3);
  const RunResult r = RunProgram(kProgram, {std::to_string(kSample)}, options);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(ExpectIdentifierLines(r.out, kSample, &lines));

  std::array<int, 128> ones{};
  for (const auto& line : lines) {
    int bit = 0;
    for (char c : line) {
      if (c == '{' || c == '}' || c == '-') continue;
      const int nibble = HexValue(c);
      for (int b = 3; b >= 0; --b) ones[bit++] += (nibble >> b) & 1;
    }
  }

  // Text bit positions, most significant first: the version is bits 48-51
  // (0100), the variant bits 64-65 (10).
  const std::array<std::pair<int, int>, 6> fixed = {
      {{48, 0}, {49, 1}, {50, 0}, {51, 0}, {64, 1}, {65, 0}}};
  std::set<int> fixed_bits;
  for (const auto& [bit, value] : fixed) {
    EXPECT_EQ(ones[bit], value * kSample) << "bit " << bit;
    fixed_bits.insert(bit);
  }
  int worst = 0;
  for (int bit = 0; bit < 128; ++bit) {
    if (fixed_bits.count(bit)) continue;
    const int deviation = std::abs(ones[bit] - kSample / 2);
    worst = std::max(worst, deviation);
    EXPECT_LT(deviation, 1000) << "bit " << bit << " set in " << ones[bit];
  }
  RecordProperty("worst_deviation", worst);
}

}  // namespace
