// The simulator's voice: decodes what each panel sends with that panel's
// codec, puts it back in order, and every frame period of each listening
// panel mixes what it hears, encodes it with the listener's codec and sends
// it (through the panel's impairment) to its voice endpoint.
//
// Who hears whom comes from the talk router: a talk from A to B's label or
// to a party line B belongs to or listens to, and a listen by B to A's
// label, make B hear A; nobody hears himself. Tone labels are heard by
// whoever talks or listens to them; a loop-back label returns a talker's
// voice to himself after its delay.
//
// A listener starts sending when something is playable for it and stops
// (one 2-byte stop message) when none of its sources has anything left;
// packet IDs start at 1 and keep counting across bursts. All calls come from
// the simulator's one thread; time is the core's clock in ms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/audio_conversion.h"
#include "tools/stavrel-sim/endpoint.h"
#include "tools/stavrel-sim/event_sink.h"
#include "tools/stavrel-sim/impairment.h"
#include "tools/stavrel-sim/sim_config.h"
#include "tools/stavrel-sim/talk_router.h"
#include "tools/stavrel-sim/talker_queue.h"
#include "tools/stavrel-sim/virtual_sources.h"
#include "tools/stavrel-sim/voice_codec.h"

namespace cp::sim {

struct VoiceDatagramOut {
  Endpoint to;
  std::vector<uint8_t> bytes;
};

// What VoiceMixer::Save keeps of a quiet mixer: per panel the endpoint, the
// talker queue and the listener's packet IDs and frame timer; the
// impairments and their senders; the seed.
struct VoiceMixerState {
  struct PanelState {
    uint16_t client = 0;
    std::string who;
    std::optional<Endpoint> endpoint;
    TalkerQueue queue{1};
    uint32_t lastAudioMs = 0;
    uint32_t burstStartMs = 0;
    uint32_t burstPackets = 0;
    uint32_t burstLate = 0;
    uint32_t burstSkipped = 0;
    uint16_t nextPacketId = 1;
    int64_t nextFrameUs = 0;
    uint32_t lastTickMs = 0;
    int64_t clockUs = 0;
    bool clockStarted = false;
  };
  uint32_t seed = 0;
  std::vector<PanelState> panels;
  std::map<uint16_t, ImpairmentSettings> impairments;
  std::map<uint16_t, ImpairedSender> senders;
};

class VoiceMixer {
 public:
  VoiceMixer(const SimConfig& config, const TalkRouter& router, EventSink& events);
  ~VoiceMixer();
  VoiceMixer(const VoiceMixer&) = delete;
  VoiceMixer& operator=(const VoiceMixer&) = delete;

  // A panel logged in (its audio options pick its codec) or left.
  void PanelOnline(uint16_t client, const std::string& who);
  void PanelOffline(uint16_t client);
  // Where the panel's voice is sent (learnt from its datagrams).
  void SetEndpoint(uint16_t client, const Endpoint& endpoint);
  // A checked audio datagram from the panel (header and whole packets).
  void Audio(uint16_t client, std::span<const uint8_t> datagram, uint32_t nowMs);
  // The panel's stop message: its talk burst is over.
  void Stop(uint16_t client, uint32_t nowMs);

  // Runs every frame that is due; call often (see MsUntilDue).
  void Tick(uint32_t nowMs);
  // Time until the next frame or delayed datagram is due (at most `cap`).
  uint32_t MsUntilDue(uint32_t nowMs, uint32_t cap) const;
  // Datagrams to send, in order.
  std::vector<VoiceDatagramOut> TakeOutput();

  // Impairment of the voice sent to `client` (kept across its logins).
  void SetImpairment(uint16_t client, const ImpairmentSettings& settings);
  ImpairmentSettings Impairment(uint16_t client) const;
  // Reseeds every panel's generator (each panel's stream from seed + client).
  void SetSeed(uint32_t seed);
  // What was sent to `client` and what the impairment did (none: never set up).
  std::optional<ImpairmentCounts> Counts(uint16_t client) const;
  bool IsOnline(uint16_t client) const { return panels_.count(client) != 0; }

  // Nothing in flight: no panel talks or is being sent voice, no listener
  // holds samples or tones, no datagram waits in the output. Only then can
  // the state be saved (`why` says what is going on otherwise).
  bool Quiet(std::string& why) const;
  VoiceMixerState Save() const;
  // Back to a saved state: panels the state does not have go, missing ones
  // come back, and a panel whose codecs were used gets fresh ones. The
  // configuration (audio options) must be the one the state was saved with.
  void Restore(const VoiceMixerState& state);
  // Every part of the state, one line per item.
  std::string Describe() const;

 private:
  struct Panel;
  struct Source;

  Panel* Find(uint16_t client) const;
  ImpairedSender& SenderOf(uint16_t client);
  bool Hears(uint16_t listener, uint16_t talker) const;
  // The tone generators `client` hears now, by label.
  std::vector<const ToneSourceConfig*> TonesHeard(uint16_t client) const;
  bool HearsTone(uint16_t client) const;
  const LoopbackSourceConfig* LoopbackOf(uint16_t talker) const;
  void EndBurst(Panel& talker, const char* why, uint32_t nowMs);
  void Play(Panel& talker, std::span<const uint8_t> payload, uint32_t nowMs);
  Source& SourceFor(Panel& listener, uint32_t key, int fromRate, size_t fromFrame,
                    uint32_t delayMs);
  void RunListener(Panel& listener, uint32_t nowMs);
  void SendFrame(Panel& listener, uint32_t nowMs);
  void FinishDatagram(Panel& listener, uint32_t nowMs);
  void EndListening(Panel& listener, uint32_t nowMs);

  const SimConfig& config_;
  const TalkRouter& router_;
  EventSink& events_;
  uint32_t seed_;
  std::map<uint16_t, std::unique_ptr<Panel>> panels_;
  std::map<uint16_t, ImpairmentSettings> impairments_;
  std::map<uint16_t, std::unique_ptr<ImpairedSender>> senders_;
  std::vector<VoiceDatagramOut> output_;
  std::vector<std::vector<uint8_t>> due_;  // scratch of Tick
};

}  // namespace cp::sim
