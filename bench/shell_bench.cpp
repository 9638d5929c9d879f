#include <benchmark/benchmark.h>

#include "bridge/dispatcher.h"
#include "platform/sim/sim.backend.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "startup.h"

namespace velmor {
namespace {

// One velmor_window_zoom call from the web app: the shell's permission check (URL
// parse and pattern match), the dispatcher's table and caller check, the window
// operations and the reply.
void BM_PageCallThroughGateAndDispatcher(benchmark::State& state) {
  rt::ManualClock clock;
  auto runtime = rt::Runtime::create_manual(clock);
  auto backend = sim::Backend::create();
  auto* sim = backend.get();
  platform::ApplicationBuilder builder(std::move(backend));
  bridge::Dispatcher dispatcher(runtime);
  builder.on_page_call([&dispatcher](platform::PageCall& c) { return dispatcher.dispatch(c); });
  auto config = shell::build_config();
  auto app = std::move(*builder.build(shell::window_shell_context(*config)));
  dispatcher.attach(shell::page_command_row("velmor_window_zoom"),
                    {[&app](const bridge::Invocation&) { return bridge::window_zoom(*app); }, bridge::window_unavailable});
  (void)app->create_window(shell::main_window_definition(), {});
  auto* window = sim->window("main");
  const std::string page = "https://" + std::string(hosts::web_app) + "/inbox?desktop=6.0.3";
  for (auto _ : state) {
    window->operations.clear();  // keep the record from growing with the iterations
    auto reply = sim->call("main", page, "velmor_window_zoom");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageCallThroughGateAndDispatcher);

// Process start up to the end of the set-up routine: cache purge (HOME unset), builder,
// configuration on its own thread, application object, main window.
void BM_StartupToSetupRoutine(benchmark::State& state) {
  rt::ManualClock clock;
  for (auto _ : state) {
    StartupOptions options;
    options.clock = &clock;
    options.manual_runtime = true;
    auto program = Velmor::start(sim::Backend::create(), std::move(options));
    benchmark::DoNotOptimize((*program)->run());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartupToSetupRoutine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
