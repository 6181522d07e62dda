// Runs one whole cleanup of the engine on a sample simulated machine and prints its status lines.
#include <cstdio>
#include <string>

#include "engine/Pipeline.h"
#include "platform/sim/SimMachine.h"

namespace {

class ConsoleWindow : public kdc::IWindow {
 public:
  bool Post(std::uint32_t message) override {
    if (message == kdc::WM_RUN_FINISHED) finished = true;
    return true;
  }
  bool finished = false;
};

class NoControls : public kdc::IRunControls {
 public:
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
};

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) out += static_cast<char>(u);
    else if (u < 0x800) out += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
    else out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (u & 0x3F))};
  }
  return out;
}

}  // namespace

int main() {
  kdc::sim::SimMachine machine(true);
  machine.services.Add(L"TapwiseMonitor", L"Tapwise 4.0 Monitor", kdc::kServiceRunning);
  machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kdc::kServiceRunning);
  machine.processes.running.push_back({4242, L"TWMONEX.exe"});

  kdc::Platform os = machine.platform();
  kdc::RunState run;
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  kdc::CleanupContext ctx{os, run, channel};
  ConsoleWindow window;
  NoControls controls;
  kdc::OnProceed(ctx, &window, controls, [](std::function<void()> body) {
    body();
    return true;
  });
  channel.TakePendingLines();
  std::fputs(Utf8(channel.StatusText()).c_str(), stdout);
  return window.finished ? 0 : 1;
}
