// The simulator's configuration: who may log in, which labels exist, what
// each panel is sent at login, and which software update is offered.
//
// Loaded from JSON (config_json.h); every value is range-checked there, so
// the encoders can trust it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/payload_key.h"
#include "tools/stavrel-sim/password_check.h"

namespace cp::sim {

inline constexpr uint16_t kFirstLabelId = 10000;
inline constexpr uint16_t kLastLabelId = 29999;
inline constexpr uint16_t kMaxClients = 2000;
inline constexpr size_t kMaxSystems = 96;
inline constexpr size_t kMaxSelectors = 1100;
inline constexpr size_t kMaxVolumeGains = 20;

// An IPv4 address as its four bytes, first byte first (network order).
using Ipv4Bytes = std::array<uint8_t, 4>;

struct LabelConfig {
  uint16_t id = 0;
  std::string name;
  std::string alternateName;
  std::string eightCharName;
  std::string fourCharName;
  std::string description;
  uint8_t type = 0;  // 0 intercom, 1 trunk resource, 2 trunk channel
  uint8_t system = 0;
  uint8_t kind = 0;  // type 0: 0 client, 1 party line, 2 fixed group
  uint8_t clientType = 0;
  uint16_t index = 0;
  bool momentaryTalk = false;
  uint8_t optionFlags = 0;  // byte 261
  uint8_t flags280 = 0;     // byte 280
  uint32_t textColour = 0;
  uint32_t backgroundColour = 0;
  std::vector<uint16_t> members;  // party lines: member client numbers

  bool IsClient() const { return type == 0 && kind == 0; }
  bool IsPartyLine() const { return type == 0 && kind == 1; }
};

struct SystemConfig {
  uint8_t type = 0;
  uint8_t number = 0;
  std::string name;
  bool online = true;
};

struct SelectorKeyConfig {
  int16_t label = -1;  // -1: empty position
  uint8_t mode =
      0;  // label set: 1 talk, 2 listen, 3 both; empty: 0 blank, 1 row break, 2 page break
  uint8_t flags = 0;  // bit 0 momentary, 3 dim-exempt, 4 locked on, 5 locked and hidden
  uint8_t hotKey = 0;
  uint8_t modifiers = 0;
};

struct SelectorLayoutConfig {
  int16_t perRow = 8;
  int16_t splitPoint = 0;
  std::vector<SelectorKeyConfig> keys;
};

struct ClientOptionsConfig {
  bool mayControlClientLogins = false;
  bool indicateListenKeysOnly = false;
  bool pageToCallingKey = false;
  bool hideDisabledSelectors = false;
  bool hideSelectorLegends = false;
  bool threeZoneSelectors = false;
  bool autoAnswerCalls = false;
  uint16_t featureBits = 0;
  uint8_t videoStreamingMethod = 0;
  uint16_t voiceActivityDetectionTime = 0;
};

struct AudioOptionsConfig {
  uint8_t codec = 0;
  uint8_t dimStep = 2;
  uint16_t sampleRate = 16000;
  uint16_t silenceSuppressionTime = 0;
  uint8_t resequencerDepth = 4;
  uint8_t framesPerPacket = 1;
  bool agc = false;
  uint16_t agcLevel = 0;
  uint8_t complexity = 5;
  bool variableBitRate = false;
  uint16_t jitterBufferSize = 60;
  bool adaptiveJitterBuffer = false;
  bool echoCancellation = false;
  uint16_t echoTail = 0;
  uint8_t quality = 8;
  uint16_t graphParameter = 0;
  bool encryption = false;
};

struct VolumeGain {
  int16_t label = 0;
  int16_t gain = 0;  // steps of 6 dB
};

struct UserConfig {
  std::string login;
  std::string password;
  uint16_t client = 0;
  std::string name;        // client name of the login response
  std::string secondText;  // second client text of the login response
  uint8_t clientType = 10;
  bool loginEnabled = true;
  SelectorLayoutConfig selectors;
  ClientOptionsConfig clientOptions;
  AudioOptionsConfig audioOptions;
  std::vector<VolumeGain> gains;
  std::vector<uint16_t> restoreTalk;
  std::vector<uint16_t> restoreListen;
};

struct ServerAddressesConfig {
  // Empty address or port 0: the simulator's own address and ports.
  std::string primary;
  uint16_t primaryPort = 0;
  uint16_t primaryAudioPort = 0;
  std::string secondary = "0.0.0.0";
  uint16_t secondaryPort = 0;
  uint16_t secondaryAudioPort = 0;
  std::string alternatePrimary = "0.0.0.0";
  std::string alternateSecondary = "0.0.0.0";
  uint32_t indicationText = 0;
  uint32_t indicationBackground = 0;
  uint16_t rtspPort = 0;
  uint16_t rtspHttpPort = 0;
  std::string geoMapping = "0.0.0.0";
  uint16_t geoMappingPort = 0;
};

struct UiImageConfig {
  std::string name;       // the name the panel asks for (at most 20 characters)
  std::string path;       // file served under that name; empty: none
  uint16_t checksum = 0;  // sum of the file's bytes (computed at load)
  std::vector<uint8_t> bytes;
};

struct UserInterfaceConfig {
  std::array<uint32_t, 9> colours = {0xFF400000u, 0xFF400000u, 0, 0xFF000000u, 0, 0xFF000000u,
                                     0xFFFFFFFFu, 0xFFAAAAAAu, 0};
  uint16_t verticalSpacing = 4;
  uint16_t horizontalSpacing = 4;
  std::array<UiImageConfig, 3> images;  // 0 area background, 1 key background, 2 logo
};

enum class UpdateOffer { kNone, kOptional, kMandatory };

struct UpdateComponentConfig {
  std::string name;  // file name the panel stores it under
  uint8_t installerKind = 0;
  std::vector<uint8_t> bytes;
};

struct UpdateConfig {
  UpdateOffer offer = UpdateOffer::kNone;
  uint32_t version = 0;  // version word of the offered software
  std::vector<UpdateComponentConfig> components;
};

struct ServerConfig {
  uint32_t version = 0x41212C00u;  // 4.1.2.300; sent in login and update messages
  uint32_t applicationId = 0x58EB009Cu;
  uint32_t minimumPanelVersion = 0;
  uint16_t timeoutMs = 3500;
  PasswordKey domainPasswordKey = kDefaultPasswordKey;
  std::vector<uint32_t> debugFilter;  // sent as CLIENT_DEBUG_FILTER when not empty
};

// A label that plays a steady tone to whoever talks or listens to it.
struct ToneSourceConfig {
  uint16_t label = 0;
  uint32_t frequencyHz = 1000;
  int32_t levelDb = -20;  // peak level in dB below full scale (0 = full scale)
};

// A label that returns a talker's own voice after a delay.
struct LoopbackSourceConfig {
  uint16_t label = 0;
  uint32_t delayMs = 500;
};

struct VoiceConfig {
  // Key material of the payload cipher, shared with the panels.
  PayloadKey payloadKey = DefaultAudioPayloadKey();
  // A talker that sent no audio for this long has stopped.
  uint32_t talkerTimeoutMs = 200;
  // Seed of the impairment generator (the control command can change it).
  uint32_t seed = 1;
  std::vector<ToneSourceConfig> tones;
  std::vector<LoopbackSourceConfig> loopbacks;
};

struct SimConfig {
  ServerConfig server;
  ServerAddressesConfig serverAddresses;
  std::vector<SystemConfig> systems;
  std::vector<LabelConfig> labels;
  std::vector<UserConfig> users;
  UserInterfaceConfig userInterface;
  UpdateConfig update;
  VoiceConfig voice;

  const LabelConfig* FindLabel(int label) const;
  LabelConfig* FindLabel(int label);
  // The client label (type 0, system 0, kind 0) of a client number.
  const LabelConfig* ClientLabel(uint16_t client) const;
  const UserConfig* FindUserByClient(uint16_t client) const;
  UserConfig* FindUserByClient(uint16_t client);
  // Login names compare without regard to ASCII case.
  UserConfig* FindUserByLogin(const std::string& login);
};

}  // namespace cp::sim
