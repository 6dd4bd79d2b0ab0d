// Random lines on the simulator's control interface while three panels are
// logged in, talk, listen and send voice: every answer ends with a line
// beginning "OK" or "ERROR", and whatever the commands change (impairments,
// versions, kicks, indications) the simulator keeps sending only valid
// frames and datagrams.
//
// The input is a list of lines; each line runs, then (its length * 7) ms, at
// most 500, pass with the panels' voice flowing, until the input has had
// 250 ms of voice (a dozen frames: enough for the impairments to act, while
// every further frame only costs mixing and checking). Time is the
// simulator's manual clock; it moves as the program's poll loop would wake,
// to the next voice frame due or the next datagram from panel "demo", at
// most 10 ms at a time, not in 1 ms steps.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "fuzz/sim_fuzz_support.h"
#include "tools/stavrel-sim/net_server.h"

using namespace cp::sim;
using namespace cp::sim::fuzz;

namespace {
constexpr uint32_t kVoiceBudgetMs = 250;
constexpr uint32_t kFrameMs = 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cp::SetLogSink(&Quiet);
  cp::ManualClock clock(1000);
  NullSink events;
  SimConfig config = Demo();
  for (UserConfig& u : config.users) u.audioOptions.codec = 0;  // PCM: cheap to mix
  SimCore core(std::move(config), clock, events);
  core.SetPorts(4100, 4200);
  const Endpoint local{{127, 0, 0, 1}, 4100};
  const char* users[] = {"demo", "panel2", "producer"};
  std::vector<Endpoint> voice;
  for (uint16_t i = 0; i < 3; ++i) {
    const int id = core.Open({{127, 0, 0, 1}, static_cast<uint16_t>(50001 + i)}, local);
    core.Receive(id, LoginFrame(users[i], users[i]));
    voice.push_back({{127, 0, 0, 1}, static_cast<uint16_t>(41001 + i)});
    const uint8_t test[2] = {static_cast<uint8_t>(i + 1), 0};
    core.Datagram(voice.back(), test);
    const uint8_t keepAlive[1] = {0};
    core.Datagram(voice.back(), keepAlive);
  }
  const int demo = core.Connections().front();
  core.Receive(demo, SelectorFrame(5000, 10002, 1));  // demo talks to panel2
  core.Receive(demo, SelectorFrame(5000, 10100, 1));  // and on the party line
  core.Receive(demo, SelectorFrame(5002, 10500, 2));  // and listens to the tone
  DrainConnections(core);

  std::vector<uint8_t> buffer(1948);
  std::vector<uint8_t> frame(640, 0x11);
  uint16_t packetId = 1;
  uint32_t voiceSpentMs = 0;
  uint32_t nextSendMs = 0;  // of demo's next datagram, from the start of the line
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    const std::string answer = core.Control(line);
    Check(!answer.empty() && answer.back() == '\n');
    const size_t last = answer.rfind('\n', answer.size() - 2);
    const std::string_view final =
        std::string_view(answer).substr(last == std::string::npos ? 0 : last + 1);
    Check(final.starts_with("OK") || final.starts_with("ERROR"));

    const uint32_t lineMs = static_cast<uint32_t>(std::min<size_t>(line.size() * 7, 500));
    const uint32_t voiceMs = std::min(lineMs, kVoiceBudgetMs - voiceSpentMs);
    voiceSpentMs += voiceMs;
    for (uint32_t ms = 0; ms < voiceMs;) {
      if (ms >= nextSendMs) {
        cp::AudioDatagramBuilder builder(buffer);
        builder.Begin(1);
        builder.AppendPacket(packetId++, frame);
        const auto bytes = builder.Finish();
        core.Datagram(voice[0], bytes);
        nextSendMs += kFrameMs;
      }
      const uint32_t step = std::max<uint32_t>(
          1, std::min({core.MsUntilVoiceDue(kPollIntervalMs), nextSendMs - ms, voiceMs - ms}));
      clock.Advance(step);
      ms += step;
      core.Poll();
      DrainVoice(core);
    }
    nextSendMs = nextSendMs > voiceMs ? nextSendMs - voiceMs : 0;
    DrainConnections(core);
  }
  return 0;
}
