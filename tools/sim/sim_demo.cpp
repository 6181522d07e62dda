// A whole cleanup of the engine on the sample simulated PC, printed line by line. With --preview
// the run only lists what it would do.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pipeline/WindowlessRun.h"
#include "engine/run/Options.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"

namespace {

// Encodes each wide character by itself in one to three UTF-8 bytes, and drops carriage returns,
// so a CRLF line end comes out as a bare newline.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    auto u = static_cast<std::uint32_t>(c);
    if (u == '\r') continue;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      // U+00E9 gives C3 A9: its upper bits, 3, join C0 and its low six, hex 29, join 80.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool preview = argc > 1 && std::strcmp(argv[1], "--preview") == 0;
  kdc::sim::SampleMachine sample(true);
  // Built in either case around the sample's platform, but the run goes through it only with
  // --preview; run.Preview must follow the same switch.
  kdc::PreviewPlatform whatIf(sample.machine.platform());
  kdc::Platform os = preview ? whatIf.platform() : sample.machine.platform();
  kdc::RunState run;
  run.Preview = preview;
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  kdc::CleanupContext ctx{os, run, channel};
  kdc::RunWithoutWindow(ctx, [](const std::wstring& text) { std::fputs(Utf8(text).c_str(), stdout); });
  return kdc::RunExitCode(run);
}
