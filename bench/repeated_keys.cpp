// What the readers that look for repeated keys cost on a text repeating one key at each of 500 levels,
// beside a plain parse of the same text, from 1 MiB up to the 16 MiB a service reply may hold: the
// context reply's reader (the watch the prefetch uses: quiet after the first repeat of each site) and a
// page message's reader. Each must grow linearly with the text (the fitted complexity, oN, and a
// per-size time close to the plain parse's), its memory a small multiple of the text (the counter
// `peak_per_byte`: the highest heap use above the start, per byte of text). A reader that kept the path
// to every repeat grew with depth × repeats: gigabytes and minutes from a few hundred KB.
#include "support/repeated_keys.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json_io.h"
#include "webview2/web_message.h"

namespace {

using namespace vellorand;

// The heap in use and its highest mark since the last reset, counted at operator new and delete.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocated(std::size_t bytes) {
  const std::size_t now = live_bytes += bytes;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

// Runs `step` once per iteration; the counters say how far above its start the heap rose at most.
template <class Step>
void measure(benchmark::State& state, std::size_t text_bytes, Step&& step) {
  std::size_t highest = 0;
  for (auto _ : state) {
    const std::size_t start = live_bytes.load();
    peak_bytes = start;
    step();
    highest = std::max(highest, peak_bytes.load() - start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
  state.SetComplexityN(static_cast<std::int64_t>(text_bytes));
  state.counters["peak_per_byte"] = static_cast<double>(highest) / static_cast<double>(text_bytes);
}

std::string reply_text(std::size_t bytes) {
  return R"({"other":)" + testing::nested_repeats(500, bytes) +
         R"(,"session":{"workflow_id":"w","status":"ready"}})";
}

std::string page_text(std::size_t bytes) {
  return R"({"type":"invoke","id":9,"command":"x","args":{"a":)" + testing::nested_repeats(500, bytes) + "}}";
}

void BM_PlainParse(benchmark::State& state) {
  const std::string text = reply_text(static_cast<std::size_t>(state.range(0)));
  measure(state, text.size(), [&] { benchmark::DoNotOptimize(json::parse_lenient(text)); });
}

void BM_ContextReplyRead(benchmark::State& state) {
  const std::string text = reply_text(static_cast<std::size_t>(state.range(0)));
  measure(state, text.size(), [&] {
    bool repeated_in_session = false;
    benchmark::DoNotOptimize(json::parse_watching_repeats(text, [&](const json::RepeatSite& site) {
      if (site[0] != "session") return json::AfterRepeat::quiet(1);
      repeated_in_session = true;
      return json::AfterRepeat::stop();
    }));
    if (repeated_in_session) throw std::logic_error("the session holds no repeat");
  });
}

void BM_PageMessageRead(benchmark::State& state) {
  const std::string text = page_text(static_cast<std::size_t>(state.range(0)));
  measure(state, text.size(), [&] {
    auto call = webview2::read_page_message(text);
    if (!call.ok()) throw std::logic_error(call.error());
    benchmark::DoNotOptimize(call);
  });
}

constexpr std::int64_t kSmallest = 1 << 20;
constexpr std::int64_t kLargest = 16 << 20;
BENCHMARK(BM_PlainParse)
    ->RangeMultiplier(2)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ContextReplyRead)
    ->RangeMultiplier(2)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PageMessageRead)
    ->RangeMultiplier(2)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

void* operator new(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
