// A start and an exit of the headless shell whose window-state file names 40,000 windows (planted or
// damaged): the exit writes the one window it keeps. Reading the file at the start is part of the figure;
// keeping every label the file named once took over a minute here, now well under a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "shell/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace vellorand;

std::string planted_state(int windows) {
  std::string text = "{";
  for (int i = 0; i < windows; ++i) {
    text += (i ? ",\"w" : "\"w") + std::to_string(i) +
            R"(":{"width":900,"height":700,"x":1,"y":2,"maximized":false,"visible":true})";
  }
  return text + "}";
}

void BM_ExitWithAPlantedWindowState(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "vellorand-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  const std::string planted = planted_state(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(folder / ".window-state.json", std::ios::binary | std::ios::trunc) << planted;
    shell::HeadlessShellOptions options;
    options.serve_ipc = false;
    options.config_dir = folder;
    options.runtime_dir = folder;
    shell::HeadlessShell shell(options);
    shell.register_window_state(
        {".window-state.json", {"badge"}, [](const std::string& label) { return label == "main"; }, {}});
    state.ResumeTiming();
    auto code = shell.run([](shell::Shell& s) -> Result<void> {
      s.post([&s] { s.exit(0); });
      return {};
    });
    if (!code.ok()) throw std::runtime_error(code.error());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_ExitWithAPlantedWindowState)->Arg(40'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
