// Helpers of the simulator's fuzz targets: a simulator on a manual clock
// with panels logged in, and a check of everything it sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_datagram_builder.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/protocol/frame.h"
#include "tools/stavrel-sim/config_json.h"
#include "tools/stavrel-sim/net_server.h"
#include "tools/stavrel-sim/sim_core.h"
#include "tools/stavrel-sim/state_text.h"

namespace cp::sim::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class NullSink final : public EventSink {
 public:
  void Event(const std::string& line) override { bytes += line.size(); }
  size_t bytes = 0;
};

inline void Quiet(const char*) {}

// What a run said and sent, in order: control answers, event lines, the
// bytes each connection was sent, closes and voice datagrams.
using Transcript = std::vector<std::string>;

class RecordingSink final : public EventSink {
 public:
  void Event(const std::string& line) override {
    bytes += line.size();
    if (transcript != nullptr) transcript->push_back("event " + line);
  }
  Transcript* transcript = nullptr;
  size_t bytes = 0;
};

inline std::vector<uint8_t> Frame(uint16_t id, uint16_t param, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes(payload.size() + kFrameOverheadBytes);
  BuildFrame(bytes, id, param, payload);
  return bytes;
}

// The panel's login request with a plain password.
inline std::vector<uint8_t> LoginFrame(const std::string& login, const std::string& password) {
  std::vector<uint8_t> p(108, 0);
  p[0] = 10;
  WriteUtf16Field(std::span<uint8_t>(p.data() + 4, 40), login);
  WriteUtf16Field(std::span<uint8_t>(p.data() + 44, 40), password);
  return Frame(1000, 0, p);
}

inline std::vector<uint8_t> SelectorFrame(uint16_t request, uint16_t label, uint8_t function) {
  const uint8_t p[4] = {static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8), function, 0};
  return Frame(request, 0, p);
}

// Everything queued for every connection is whole, valid frames; it is then
// taken as written (and noted in `transcript`). Connections the simulator
// wants closed are closed.
inline void DrainConnections(SimCore& core, Transcript* transcript = nullptr) {
  for (int id : core.Connections()) {
    const std::vector<uint8_t>* out = core.Outbound(id);
    Check(out != nullptr);
    size_t at = 0;
    while (at < out->size()) {
      const FrameView v = ExamineFrame(std::span<const uint8_t>(*out).subspan(at));
      Check(v.status == FrameStatus::kComplete);
      at += v.length;
    }
    if (transcript != nullptr && !out->empty()) {
      transcript->push_back("to connection " + std::to_string(id) + ": " + BytesText(*out));
    }
    core.Written(id, out->size());
    if (core.WantsClose(id)) {
      if (transcript != nullptr) transcript->push_back("close " + std::to_string(id));
      core.Close(id, "fuzz");
    }
  }
}

// Voice datagrams stay within the datagram limit and are never empty.
inline void DrainVoice(SimCore& core, Transcript* transcript = nullptr) {
  for (const VoiceDatagramOut& d : core.TakeVoiceOutput()) {
    Check(!d.bytes.empty() && d.bytes.size() <= 1948);
    if (transcript != nullptr)
      transcript->push_back("voice to " + d.to.Text() + ": " + BytesText(d.bytes));
  }
}

// The built-in configuration, parsed once.
inline const SimConfig& Demo() {
  static const SimConfig demo = [] {
    SimConfig c;
    std::string error;
    if (!LoadDefaultConfig(c, error)) __builtin_trap();
    c.server.timeoutMs = 60000;
    return c;
  }();
  return demo;
}

// The simulator-control targets' world: the demo configuration with PCM for
// every user (cheap to mix), panels "demo", "panel2" and "producer" logged in
// with their voice endpoints known, demo talking to panel2 and on the party
// line and listening to the tone. The simulator is built once; Reset returns
// it to the state right after that setup, as if built anew.
//
// Run plays one input: a list of lines; each line runs on the control
// interface. With a voice budget, (its length * 7) ms, at most 500, then pass
// with demo's voice flowing, until the input has had `voiceBudgetMs` of voice
// (250 ms, a dozen frames, is enough for the impairments to act, while every
// further frame only costs mixing and checking). Time is the simulator's
// manual clock; it moves as the program's poll loop would wake, to the next
// voice frame due or the next datagram from demo, at most 10 ms at a time,
// not in 1 ms steps. Without a budget no time passes: the input only meets
// the control interface and what it sends on the connections.
// The voice the control-with-voice target gives each input.
inline constexpr uint32_t kControlVoiceBudgetMs = 250;

class ControlRig {
 public:
  static constexpr uint32_t kFrameMs = 20;

  explicit ControlRig(uint32_t voiceBudgetMs)
      : voiceBudgetMs_(voiceBudgetMs), core_(PcmConfig(), clock_, events_) {
    core_.SetPorts(4100, 4200);
    const Endpoint local{{127, 0, 0, 1}, 4100};
    const char* users[] = {"demo", "panel2", "producer"};
    for (uint16_t i = 0; i < 3; ++i) {
      const int id = core_.Open({{127, 0, 0, 1}, static_cast<uint16_t>(50001 + i)}, local);
      core_.Receive(id, LoginFrame(users[i], users[i]));
      voice_.push_back({{127, 0, 0, 1}, static_cast<uint16_t>(41001 + i)});
      const uint8_t test[2] = {static_cast<uint8_t>(i + 1), 0};
      core_.Datagram(voice_.back(), test);
      const uint8_t keepAlive[1] = {0};
      core_.Datagram(voice_.back(), keepAlive);
    }
    const int demo = core_.Connections().front();
    core_.Receive(demo, SelectorFrame(5000, 10002, 1));  // demo talks to panel2
    core_.Receive(demo, SelectorFrame(5000, 10100, 1));  // and on the party line
    core_.Receive(demo, SelectorFrame(5002, 10500, 2));  // and listens to the tone
    DrainConnections(core_);
    std::string why;
    start_ = core_.Save(why);
    Check(start_.has_value());
  }

  // Back to the state right after the setup.
  void Reset() {
    clock_.Set(start_->NowMs());
    std::string why;
    Check(core_.Restore(*start_, why));
  }

  void Run(std::string_view text, Transcript* transcript = nullptr) {
    events_.transcript = transcript;
    std::vector<uint8_t> buffer(1948);
    std::vector<uint8_t> frame(640, 0x11);
    uint16_t packetId = 1;
    uint32_t voiceSpentMs = 0;
    uint32_t nextSendMs = 0;  // of demo's next datagram, from the start of the line
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;

      const std::string answer = core_.Control(line);
      if (transcript != nullptr) transcript->push_back("answer " + answer);
      Check(!answer.empty() && answer.back() == '\n');
      const size_t last = answer.rfind('\n', answer.size() - 2);
      const std::string_view final =
          std::string_view(answer).substr(last == std::string::npos ? 0 : last + 1);
      Check(final.starts_with("OK") || final.starts_with("ERROR"));

      const uint32_t lineMs = static_cast<uint32_t>(std::min<size_t>(line.size() * 7, 500));
      const uint32_t voiceMs = std::min(lineMs, voiceBudgetMs_ - voiceSpentMs);
      voiceSpentMs += voiceMs;
      for (uint32_t ms = 0; ms < voiceMs;) {
        if (ms >= nextSendMs) {
          cp::AudioDatagramBuilder builder(buffer);
          builder.Begin(1);
          builder.AppendPacket(packetId++, frame);
          const auto bytes = builder.Finish();
          const auto reply = core_.Datagram(voice_[0], bytes);
          if (transcript != nullptr && reply) transcript->push_back("reply " + BytesText(*reply));
          nextSendMs += kFrameMs;
        }
        const uint32_t step = std::max<uint32_t>(
            1, std::min({core_.MsUntilVoiceDue(kPollIntervalMs), nextSendMs - ms, voiceMs - ms}));
        clock_.Advance(step);
        ms += step;
        core_.Poll();
        DrainVoice(core_, transcript);
      }
      nextSendMs = nextSendMs > voiceMs ? nextSendMs - voiceMs : 0;
      DrainConnections(core_, transcript);
    }
    events_.transcript = nullptr;
  }

  SimCore& Core() { return core_; }

 private:
  static SimConfig PcmConfig() {
    SimConfig config = Demo();
    for (UserConfig& u : config.users) u.audioOptions.codec = 0;
    return config;
  }

  uint32_t voiceBudgetMs_;
  cp::ManualClock clock_{1000};
  RecordingSink events_;
  SimCore core_;
  std::vector<Endpoint> voice_;
  std::optional<SimSnapshot> start_;
};

}  // namespace cp::sim::fuzz
