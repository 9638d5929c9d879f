// Address parsing cost: every navigation and every page call parses one, so
// the addresses the app itself sees most are the ones to watch (target: well
// under 1 us each). The whole conformance set shows the cost of the odd ones.
//
//   ./build/<dir>/bench/url_bench      (time_per_address is the figure to read)
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

namespace url = velmor::url;

// Order matters here: BM_ParseTypical takes its argument as an index into this table and BM_Href
// uses entry 1, so moving entries changes what their figures measure.
const char* const kTypical[] = {
    "https://app.velmor.test/",
    "https://app.velmor.test/?desktop=6.0.3",
    "https://app.velmor.test/#settings/plan-credits",
    "velmor://auth/callback?code=abc&state=xyz",
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=y",
    "https://checkout.stripe.com/c/pay/cs_test_123#frag",
};
constexpr int kTypicalCount = static_cast<int>(sizeof kTypical / sizeof kTypical[0]);

void set_per_address(benchmark::State& state, int64_t addresses_per_iteration) {
  state.SetItemsProcessed(state.iterations() * addresses_per_iteration);
  // The rate flag multiplies the value by the iterations and divides by the elapsed time; kInvert
  // turns that into seconds per address. With 6 addresses and 1000 iterations in 3 ms, 6000 /
  // 0.003 s is 2,000,000 per second, shown as 0.5 us.
  state.counters["time_per_address"] = benchmark::Counter(
      static_cast<double>(addresses_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseTypical(benchmark::State& state) {
  const char* input = kTypical[state.range(0)];
  state.SetLabel(input);
  for (auto _ : state) {
    auto u = url::parse(input);
    benchmark::DoNotOptimize(u);
  }
  set_per_address(state, 1);
}
// DenseRange includes both ends, so the last argument must be the count less one, or the index
// would run past the table.
BENCHMARK(BM_ParseTypical)->DenseRange(0, kTypicalCount - 1);

void BM_ParseTypicalAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* input : kTypical) {
      auto u = url::parse(input);
      benchmark::DoNotOptimize(u);
    }
  }
  set_per_address(state, kTypicalCount);
}
BENCHMARK(BM_ParseTypicalAll);

// A relative reference against the app's own base, as links in the page are.
void BM_ParseRelative(benchmark::State& state) {
  const url::Url base = *url::parse("https://app.velmor.test/settings/plan");
  for (auto _ : state) {
    auto u = url::parse("../billing/invoices?page=2", &base);
    benchmark::DoNotOptimize(u);
  }
  set_per_address(state, 1);
}
BENCHMARK(BM_ParseRelative);

void BM_Href(benchmark::State& state) {
  const url::Url u = *url::parse(kTypical[1]);
  for (auto _ : state) benchmark::DoNotOptimize(u.href().size());
}
BENCHMARK(BM_Href);

struct Case {
  std::string input;
  std::optional<url::Url> base;
};

// Gives an empty list if the file cannot be opened; malformed JSON throws instead.
std::vector<Case> load_conformance() {
  std::vector<Case> cases;
  std::ifstream in(std::string(VELMOR_CONFORMANCE_DIR) + "/urltestdata.json");
  if (!in) return cases;
  for (const auto& c : nlohmann::json::parse(in)) {
    // The array also holds plain strings as remarks, on which at("input") would throw.
    if (!c.is_object()) continue;
    Case entry{c.at("input").get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      auto base = url::parse(c["base"].get<std::string>());
      // A case whose base does not parse is dropped, while a null or absent base keeps the case
      // and parses it without one.
      if (!base) continue;
      entry.base = std::move(*base);
    }
    cases.push_back(std::move(entry));
  }
  return cases;
}

void BM_ParseConformanceSet(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the file is read once, outside the timed loop.
  static const std::vector<Case> cases = load_conformance();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  for (auto _ : state) {
    for (const Case& c : cases) {
      // Inputs that fail to parse are timed too, so the figure averages successes and refusals.
      auto u = url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  set_per_address(state, static_cast<int64_t>(cases.size()));
}
BENCHMARK(BM_ParseConformanceSet);

}  // namespace

BENCHMARK_MAIN();
