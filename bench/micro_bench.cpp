// Figures for the pieces of one identifier line: the generator, the text
// form (beside snprintf with the registry format, which it replaces), and
// the count conversion.

#include <benchmark/benchmark.h>

#include "identifier/format_guid.h"
#include "identifier/generate_guid.h"
#include "parse_count.h"
#include "support/snprintf_guid.h"

namespace {

void BM_GenerateGuid(benchmark::State& state) {
  GUID guid;
  for (auto _ : state) {
    guid = GUID{};
    benchmark::DoNotOptimize(GenerateGuid(guid));
    benchmark::DoNotOptimize(guid);
  }
}
BENCHMARK(BM_GenerateGuid);

// FormatGuid beside snprintf with the registry format, which it replaces.
void BM_Format(benchmark::State& state,
               void (*format)(const GUID&, char (&)[kGuidTextBufferSize])) {
  GUID guid = {0xA1B2C3D4, 0x0E5F, 0x4A7B, {0xC8, 0xD9, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
  char text[kGuidTextBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(guid);
    format(guid, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(BM_Format, FormatGuid, FormatGuid);
BENCHMARK_CAPTURE(BM_Format, Snprintf, FormatWithSnprintf);

void BM_ParseCount(benchmark::State& state) {
  const char* texts[] = {"3", "  +1000000", "4294967297", "7x"};
  for (auto _ : state) {
    for (const char* text : texts) {
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(ParseCount(text));
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ParseCount);

}  // namespace
