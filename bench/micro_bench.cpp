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

void BM_FormatGuid(benchmark::State& state) {
  GUID guid = {0xA1B2C3D4, 0x0E5F, 0x4A7B, {0xC8, 0xD9, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
  char text[kGuidTextBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(guid);
    FormatGuid(guid, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatGuid);

void BM_FormatWithSnprintf(benchmark::State& state) {
  GUID guid = {0xA1B2C3D4, 0x0E5F, 0x4A7B, {0xC8, 0xD9, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
  char text[kGuidTextBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(guid);
    FormatWithSnprintf(guid, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatWithSnprintf);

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
