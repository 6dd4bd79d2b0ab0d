#include "tools/stavrel-sim/voice_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_datagram_builder.h"
#include "audio/audio_datagram_parser.h"
#include "audio/audio_packet.h"
#include "tools/stavrel-sim/sample_loops.h"

namespace cp::sim {
namespace {

// Source keys: a panel by its client number, a loop-back by its label.
constexpr uint32_t kLoopbackKey = 0x10000;
// Longest backlog of one source for one listener (beyond a loop-back's
// delay): a talker whose clock runs faster than the listener's, or whose
// packets came late once, loses its oldest samples rather than being heard
// ever later.
constexpr uint32_t kMaxSourceBacklogMs = 80;
// A listener whose timer fell this far behind starts its timer again.
constexpr int64_t kMaxCatchUpUs = 200000;

}  // namespace

struct VoiceMixer::Source {
  explicit Source(size_t maxSamples) : queue(maxSamples) {}
  SampleQueue queue;
  std::unique_ptr<CAudioConversion> converter;  // when the rates differ
};

struct VoiceMixer::Panel {
  Panel(uint16_t number, std::string name, const AudioOptionsConfig& options, const PayloadKey& key)
      : client(number),
        who(std::move(name)),
        codec(options, key),
        framesPerPacket(std::max<uint8_t>(options.framesPerPacket, 1)),
        queue(std::max<uint8_t>(options.resequencerDepth, 1)) {}

  uint16_t client;
  std::string who;
  VoiceCodec codec;
  size_t framesPerPacket;
  std::optional<Endpoint> endpoint;

  // As a talker.
  TalkerQueue queue;
  bool talking = false;
  uint32_t lastAudioMs = 0;
  uint32_t burstStartMs = 0;
  uint32_t burstPackets = 0;
  uint32_t burstLate = 0;
  uint32_t burstSkipped = 0;
  std::vector<int16_t> decoded;

  // As a listener.
  bool sending = false;
  uint16_t nextPacketId = 1;
  int64_t nextFrameUs = 0;
  uint32_t lastTickMs = 0;
  int64_t clockUs = 0;  // the core's ms clock, widened
  bool clockStarted = false;
  std::map<uint32_t, std::unique_ptr<Source>> sources;
  std::map<uint16_t, ToneGenerator> tones;  // by label
  std::vector<uint8_t> datagram = std::vector<uint8_t>(kAudioDatagramMaxBytes);
  AudioDatagramBuilder builder{datagram};
  bool building = false;
  std::vector<int32_t> mix;
  std::vector<int16_t> frame;
  std::vector<uint8_t> payload;
};

VoiceMixer::VoiceMixer(const SimConfig& config, const TalkRouter& router, EventSink& events)
    : config_(config), router_(router), events_(events), seed_(config.voice.seed) {}

VoiceMixer::~VoiceMixer() = default;

VoiceMixer::Panel* VoiceMixer::Find(uint16_t client) const {
  auto it = panels_.find(client);
  return it == panels_.end() ? nullptr : it->second.get();
}

ImpairedSender& VoiceMixer::SenderOf(uint16_t client) {
  std::unique_ptr<ImpairedSender>& s = senders_[client];
  if (!s) {
    s = std::make_unique<ImpairedSender>(seed_ + client);
    s->Configure(Impairment(client));
  }
  return *s;
}

void VoiceMixer::PanelOnline(uint16_t client, const std::string& who) {
  const UserConfig* user = config_.FindUserByClient(client);
  if (user == nullptr) return;
  panels_[client] =
      std::make_unique<Panel>(client, who, user->audioOptions, config_.voice.payloadKey);
  SenderOf(client);
}

void VoiceMixer::PanelOffline(uint16_t client) {
  Panel* p = Find(client);
  if (p == nullptr) return;
  if (p->talking) EndBurst(*p, "logged out", p->lastAudioMs);
  panels_.erase(client);
  for (auto& [other, panel] : panels_) panel->sources.erase(client);
}

void VoiceMixer::SetEndpoint(uint16_t client, const Endpoint& endpoint) {
  if (Panel* p = Find(client)) p->endpoint = endpoint;
}

void VoiceMixer::SetImpairment(uint16_t client, const ImpairmentSettings& settings) {
  impairments_[client] = settings;
  SenderOf(client).Configure(settings);
}

ImpairmentSettings VoiceMixer::Impairment(uint16_t client) const {
  auto it = impairments_.find(client);
  return it == impairments_.end() ? ImpairmentSettings{} : it->second;
}

void VoiceMixer::SetSeed(uint32_t seed) {
  seed_ = seed;
  for (auto& [client, sender] : senders_) sender->Seed(seed + client);
}

std::optional<ImpairmentCounts> VoiceMixer::Counts(uint16_t client) const {
  auto it = senders_.find(client);
  if (it == senders_.end()) return std::nullopt;
  return it->second->Counts();
}

bool VoiceMixer::Hears(uint16_t listener, uint16_t talker) const {
  if (listener == talker) return false;
  const LabelConfig* listenerLabel = config_.ClientLabel(listener);
  const LabelConfig* talkerLabel = config_.ClientLabel(talker);
  const std::set<uint16_t>& talks = router_.Talks(talker);
  const std::set<uint16_t>& listens = router_.Listens(listener);
  if (listenerLabel != nullptr && talks.count(listenerLabel->id)) return true;
  if (talkerLabel != nullptr && listens.count(talkerLabel->id)) return true;
  for (uint16_t label : talks) {
    const LabelConfig* l = config_.FindLabel(label);
    if (l == nullptr || !l->IsPartyLine()) continue;
    if (listens.count(label) ||
        std::find(l->members.begin(), l->members.end(), listener) != l->members.end()) {
      return true;
    }
  }
  return false;
}

std::vector<const ToneSourceConfig*> VoiceMixer::TonesHeard(uint16_t client) const {
  std::vector<const ToneSourceConfig*> out;
  if (config_.voice.tones.empty()) return out;
  const std::set<uint16_t>& talks = router_.Talks(client);
  const std::set<uint16_t>& listens = router_.Listens(client);
  for (const ToneSourceConfig& t : config_.voice.tones) {
    if (talks.count(t.label) || listens.count(t.label)) out.push_back(&t);
  }
  return out;
}

bool VoiceMixer::HearsTone(uint16_t client) const {
  if (config_.voice.tones.empty()) return false;
  const std::set<uint16_t>& talks = router_.Talks(client);
  const std::set<uint16_t>& listens = router_.Listens(client);
  return std::any_of(config_.voice.tones.begin(), config_.voice.tones.end(),
                     [&](const ToneSourceConfig& t) {
                       return talks.count(t.label) != 0 || listens.count(t.label) != 0;
                     });
}

const LoopbackSourceConfig* VoiceMixer::LoopbackOf(uint16_t talker) const {
  if (config_.voice.loopbacks.empty()) return nullptr;
  const std::set<uint16_t>& talks = router_.Talks(talker);
  for (const LoopbackSourceConfig& l : config_.voice.loopbacks) {
    if (talks.count(l.label)) return &l;
  }
  return nullptr;
}

void VoiceMixer::Audio(uint16_t client, std::span<const uint8_t> datagram, uint32_t nowMs) {
  Panel* p = Find(client);
  if (p == nullptr) return;
  if (!p->talking) {
    p->talking = true;
    p->burstStartMs = nowMs;
    p->burstPackets = 0;
    p->burstLate = p->queue.Late();
    p->burstSkipped = p->queue.Skipped();
    p->queue.Reset();
    events_.Event("voice burst from " + p->who + ": start");
  }
  p->lastAudioMs = nowMs;
  std::vector<std::vector<uint8_t>> ready;
  AudioPacketWalker walker(datagram);
  AudioPacketView packet;
  while (walker.Next(packet)) {
    ++p->burstPackets;
    p->queue.Push(packet.packetId, packet.Payload(), ready);
  }
  for (const auto& payload : ready) Play(*p, payload, nowMs);
}

void VoiceMixer::Stop(uint16_t client, uint32_t nowMs) {
  Panel* p = Find(client);
  if (p != nullptr && p->talking) EndBurst(*p, "stop message", nowMs);
}

void VoiceMixer::EndBurst(Panel& talker, const char* why, uint32_t nowMs) {
  std::vector<std::vector<uint8_t>> ready;
  talker.queue.Flush(ready);
  for (const auto& payload : ready) Play(talker, payload, nowMs);
  talker.talking = false;
  events_.Event("voice burst from " + talker.who + ": stop (" + why + "), " +
                std::to_string(talker.burstPackets) + " packets, " +
                std::to_string(talker.queue.Skipped() - talker.burstSkipped) + " missing, " +
                std::to_string(talker.queue.Late() - talker.burstLate) + " late, " +
                std::to_string(nowMs - talker.burstStartMs) + " ms");
}

VoiceMixer::Source& VoiceMixer::SourceFor(Panel& listener, uint32_t key, int fromRate,
                                          size_t fromFrame, uint32_t delayMs) {
  std::unique_ptr<Source>& s = listener.sources[key];
  if (!s) {
    const int rate = listener.codec.Rate();
    s = std::make_unique<Source>(static_cast<size_t>(rate) * (kMaxSourceBacklogMs + delayMs) /
                                 1000);
    if (fromRate != rate) {
      s->converter = std::make_unique<CAudioConversion>(CAudioConversion::kMode16To16,
                                                        static_cast<double>(rate) / fromRate,
                                                        static_cast<int>(fromFrame));
    }
  }
  return *s;
}

void VoiceMixer::Play(Panel& talker, std::span<const uint8_t> payload, uint32_t nowMs) {
  talker.codec.Decode(payload, talker.decoded);
  const int rate = talker.codec.Rate();
  const size_t n = talker.decoded.size();
  auto push = [&](Panel& listener, uint32_t key, uint32_t delayMs) {
    if (!listener.endpoint) return;  // nowhere to play it
    const uint32_t playableAt = nowMs + delayMs;
    Source& s = SourceFor(listener, key, rate, n, delayMs);
    if (!s.converter) {
      s.queue.Push(talker.decoded, playableAt);
      return;
    }
    std::vector<int16_t> converted(n * 8 + 64);
    int bytes = static_cast<int>(converted.size() * 2);
    s.converter->Convert(talker.decoded.data(), static_cast<int>(n), converted.data(), bytes);
    converted.resize(static_cast<size_t>(std::max(bytes, 0)) / 2);
    s.queue.Push(converted, playableAt);
  };
  for (auto& [client, listener] : panels_) {
    if (Hears(client, talker.client)) push(*listener, talker.client, 0);
  }
  if (const LoopbackSourceConfig* loop = LoopbackOf(talker.client)) {
    push(talker, kLoopbackKey + loop->label, loop->delayMs);
  }
}

void VoiceMixer::Tick(uint32_t nowMs) {
  for (auto& [client, p] : panels_) {
    if (p->talking && nowMs - p->lastAudioMs >= config_.voice.talkerTimeoutMs) {
      EndBurst(*p,
               ("no audio for " + std::to_string(config_.voice.talkerTimeoutMs) + " ms").c_str(),
               nowMs);
    }
  }
  for (auto& [client, p] : panels_) RunListener(*p, nowMs);
  for (auto& [client, sender] : senders_) {
    due_.clear();
    sender->TakeDue(nowMs, due_);
    const Panel* p = Find(client);
    if (p == nullptr || !p->endpoint) continue;
    for (auto& bytes : due_) output_.push_back({*p->endpoint, std::move(bytes)});
  }
}

void VoiceMixer::RunListener(Panel& l, uint32_t nowMs) {
  // Widen the ms clock so that the frame timer can run in microseconds.
  if (!l.clockStarted) {
    l.clockStarted = true;
    l.lastTickMs = nowMs;
  }
  l.clockUs += static_cast<int64_t>(static_cast<uint32_t>(nowMs - l.lastTickMs)) * 1000;
  l.lastTickMs = nowMs;

  const bool tone = HearsTone(l.client);
  bool playable = tone;
  bool pending = tone;
  for (const auto& [key, s] : l.sources) {
    playable = playable || s->queue.HasPlayable(nowMs);
    pending = pending || !s->queue.Empty();
    if (!pending && key < kLoopbackKey) {
      // A talker still in its burst keeps the stream open through a gap.
      const Panel* talker = Find(static_cast<uint16_t>(key));
      pending = talker != nullptr && talker->talking && Hears(l.client, talker->client);
    }
  }
  if (!l.endpoint) return;
  if (!l.sending) {
    if (!playable) return;
    l.sending = true;
    l.nextFrameUs = l.clockUs;
  }
  if (!pending) {
    EndListening(l, nowMs);
    return;
  }
  const double skew = 1.0 + Impairment(l.client).skewPpm / 1e6;
  const auto periodUs =
      static_cast<int64_t>(std::llround(l.codec.FrameMs() * 1000.0 / std::max(skew, 0.5)));
  if (l.clockUs - l.nextFrameUs > kMaxCatchUpUs) l.nextFrameUs = l.clockUs;
  while (l.nextFrameUs <= l.clockUs) {
    SendFrame(l, nowMs);
    l.nextFrameUs += periodUs;
  }
}

void VoiceMixer::SendFrame(Panel& l, uint32_t nowMs) {
  const size_t n = l.codec.FrameSamples();
  l.mix.resize(n);
  std::memset(l.mix.data(), 0, n * sizeof(int32_t));
  for (auto& [key, s] : l.sources) s->queue.AddTo(l.mix, nowMs);
  for (const ToneSourceConfig* t : TonesHeard(l.client)) {
    auto it = l.tones.find(t->label);
    if (it == l.tones.end()) {
      it = l.tones.emplace(t->label, ToneGenerator(t->frequencyHz, t->levelDb, l.codec.Rate()))
               .first;
    }
    it->second.AddTo(l.mix);
  }
  l.frame.resize(n);
  ClampSamples(l.mix.data(), l.frame.data(), n);
  if (!l.codec.Encode(l.frame, l.payload)) return;
  if (!l.building) {
    l.builder.Begin(l.client);
    l.building = true;
  }
  if (l.builder.PayloadRoom() < l.payload.size()) {
    FinishDatagram(l, nowMs);
    l.builder.Begin(l.client);
    l.building = true;
  }
  if (!l.builder.AppendPacket(l.nextPacketId, l.payload)) return;  // larger than a datagram
  ++l.nextPacketId;                                                // wraps from 65535 to 0
  if (l.builder.PacketCount() >= l.framesPerPacket) FinishDatagram(l, nowMs);
}

void VoiceMixer::FinishDatagram(Panel& l, uint32_t nowMs) {
  if (!l.building) return;
  l.building = false;
  const size_t packets = l.builder.PacketCount();
  const std::span<const uint8_t> bytes = l.builder.Finish();
  if (bytes.empty()) return;
  SenderOf(l.client).Audio({bytes.begin(), bytes.end()}, static_cast<uint32_t>(packets), nowMs);
}

void VoiceMixer::EndListening(Panel& l, uint32_t nowMs) {
  FinishDatagram(l, nowMs);
  const auto stop = MakeAudioStopMessage(l.client);
  SenderOf(l.client).Control({stop.begin(), stop.end()}, nowMs);
  l.sending = false;
  l.tones.clear();
  std::erase_if(l.sources, [](const auto& entry) { return entry.second->queue.Empty(); });
}

uint32_t VoiceMixer::MsUntilDue(uint32_t nowMs, uint32_t cap) const {
  uint32_t wait = cap;
  for (const auto& [client, p] : panels_) {
    if (!p->sending) continue;
    const int64_t left =
        p->nextFrameUs - p->clockUs - static_cast<int64_t>(nowMs - p->lastTickMs) * 1000;
    wait = std::min<uint32_t>(wait, left <= 0 ? 0 : static_cast<uint32_t>((left + 999) / 1000));
  }
  for (const auto& [client, sender] : senders_) {
    if (auto left = sender->MsUntilDue(nowMs)) wait = std::min(wait, *left);
  }
  return wait;
}

std::vector<VoiceDatagramOut> VoiceMixer::TakeOutput() {
  return std::exchange(output_, {});
}

bool VoiceMixer::Quiet(std::string& why) const {
  if (!output_.empty()) {
    why = std::to_string(output_.size()) + " voice datagrams not taken";
    return false;
  }
  for (const auto& [client, p] : panels_) {
    const std::string who = "client " + std::to_string(client);
    if (p->talking) why = who + " is talking";
    if (p->sending) why = who + " is being sent voice";
    if (p->building) why = who + " has a datagram half built";
    if (!p->sources.empty()) why = who + " has samples waiting";
    if (!p->tones.empty()) why = who + " hears tones";
    if (!why.empty()) return false;
  }
  return true;
}

VoiceMixerState VoiceMixer::Save() const {
  VoiceMixerState s;
  s.seed = seed_;
  s.impairments = impairments_;
  for (const auto& [client, sender] : senders_) s.senders.emplace(client, *sender);
  for (const auto& [client, p] : panels_) {
    s.panels.push_back({p->client, p->who, p->endpoint, p->queue, p->lastAudioMs, p->burstStartMs,
                        p->burstPackets, p->burstLate, p->burstSkipped, p->nextPacketId,
                        p->nextFrameUs, p->lastTickMs, p->clockUs, p->clockStarted});
  }
  return s;
}

void VoiceMixer::Restore(const VoiceMixerState& s) {
  seed_ = s.seed;
  impairments_ = s.impairments;
  output_.clear();
  std::erase_if(senders_, [&](const auto& entry) { return s.senders.count(entry.first) == 0; });
  for (const auto& [client, saved] : s.senders) {
    std::unique_ptr<ImpairedSender>& sender = senders_[client];
    if (sender) {
      *sender = saved;
    } else {
      sender = std::make_unique<ImpairedSender>(saved);
    }
  }
  std::erase_if(panels_, [&](const auto& entry) {
    return std::none_of(
        s.panels.begin(), s.panels.end(),
        [&](const VoiceMixerState::PanelState& p) { return p.client == entry.first; });
  });
  for (const VoiceMixerState::PanelState& saved : s.panels) {
    const UserConfig* user = config_.FindUserByClient(saved.client);
    if (user == nullptr) {
      panels_.erase(saved.client);
      continue;
    }
    std::unique_ptr<Panel>& p = panels_[saved.client];
    if (!p || p->codec.Used()) {
      p = std::make_unique<Panel>(saved.client, saved.who, user->audioOptions,
                                  config_.voice.payloadKey);
    } else {
      p->who = saved.who;
      p->sources.clear();
      p->tones.clear();
      p->talking = false;
      p->sending = false;
      p->building = false;
    }
    p->endpoint = saved.endpoint;
    p->queue = saved.queue;
    p->lastAudioMs = saved.lastAudioMs;
    p->burstStartMs = saved.burstStartMs;
    p->burstPackets = saved.burstPackets;
    p->burstLate = saved.burstLate;
    p->burstSkipped = saved.burstSkipped;
    p->nextPacketId = saved.nextPacketId;
    p->nextFrameUs = saved.nextFrameUs;
    p->lastTickMs = saved.lastTickMs;
    p->clockUs = saved.clockUs;
    p->clockStarted = saved.clockStarted;
  }
}

std::string VoiceMixer::Describe() const {
  std::string text = "mixer seed " + std::to_string(seed_) + ", " + std::to_string(output_.size()) +
                     " datagrams out\n";
  for (const auto& [client, i] : impairments_) {
    text += "impairment " + std::to_string(client) + " " + std::to_string(i.lossPpm) + "/" +
            std::to_string(i.reorderPpm) + "/" + std::to_string(i.duplicatePpm) + "/" +
            std::to_string(i.delayMs) + "/" + std::to_string(i.skewPpm) + "\n";
  }
  for (const auto& [client, sender] : senders_) {
    text += "sender " + std::to_string(client) + " " + sender->Describe() + "\n";
  }
  for (const auto& [client, p] : panels_) {
    text += "mixer panel " + std::to_string(client) + " '" + p->who + "' endpoint " +
            (p->endpoint ? p->endpoint->Text() : std::string("none")) + " codec " +
            std::to_string(p->codec.Rate()) + " Hz " + (p->codec.Used() ? "used" : "fresh") +
            " frames " + std::to_string(p->framesPerPacket) + " talking " +
            std::to_string(p->talking) + " last-audio " + std::to_string(p->lastAudioMs) +
            " burst " + std::to_string(p->burstStartMs) + "/" + std::to_string(p->burstPackets) +
            "/" + std::to_string(p->burstLate) + "/" + std::to_string(p->burstSkipped) +
            " sending " + std::to_string(p->sending) + " next-id " +
            std::to_string(p->nextPacketId) + " frame-us " + std::to_string(p->nextFrameUs) +
            " tick " + std::to_string(p->lastTickMs) + " clock-us " + std::to_string(p->clockUs) +
            " started " + std::to_string(p->clockStarted) + " building " +
            std::to_string(p->building) + " sources " + std::to_string(p->sources.size()) +
            " tones " + std::to_string(p->tones.size()) + " queue " + p->queue.Describe() + "\n";
  }
  return text;
}

}  // namespace cp::sim
