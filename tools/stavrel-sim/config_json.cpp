#include "tools/stavrel-sim/config_json.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "tools/stavrel-sim/json_fields.h"
#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/update_messages.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {

using nlohmann::json;

namespace {

// A user-interface file travels in one frame: 100000 - 20 - 48 bytes at most.
constexpr size_t kMaxUiFileBytes = 99932;
constexpr size_t kMaxComponentBytes = 256u * 1024u * 1024u;
constexpr size_t kMaxComponents = 100;

using Errors = std::vector<std::string>;

std::string Indexed(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out, size_t limit,
                   std::string& error) {
  // A device or a pipe would block the start or never end: plain files only.
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = "'" + path + "' is not a plain file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    error = "'" + path + "' is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  in.seekg(0);
  out.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
    error = "cannot read '" + path + "'";
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  std::error_code code;
  return std::filesystem::exists(path, code);
}

std::string Resolve(const std::string& base, const std::string& path) {
  if (path.empty() || path[0] == '/' || base.empty()) return path;
  return base + "/" + path;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads an array member; calls `each` with the element and its path.
template <typename F>
void ForEach(JsonFields& f, const char* key, size_t maxCount, F each) {
  const json* v = f.Get(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    f.Error(f.PathOf(key) + ": expected a list");
    return;
  }
  if (v->size() > maxCount) {
    f.Error(f.PathOf(key) + ": more than " + std::to_string(maxCount) + " entries");
    return;
  }
  for (size_t i = 0; i < v->size(); ++i) each((*v)[i], Indexed(f.PathOf(key), i));
}

void ReadU16List(JsonFields& f, const char* key, size_t maxCount, int64_t min, int64_t max,
                 std::vector<uint16_t>& out, Errors& errors) {
  if (!f.Has(key)) {
    f.Get(key);
    return;
  }
  out.clear();
  ForEach(f, key, maxCount, [&](const json& v, const std::string& path) {
    int64_t value = 0;
    if (JsonFields::ReadInteger(v, path, min, max, value, errors)) {
      out.push_back(static_cast<uint16_t>(value));
    }
  });
}

void ReadServer(const json& j, ServerConfig& s, Errors& errors) {
  JsonFields f(j, "server", errors);
  f.Version("version", s.version);
  f.Number("applicationId", s.applicationId, 0, 0xFFFFFFFF);
  f.Version("minimumPanelVersion", s.minimumPanelVersion);
  f.Number("timeoutMs", s.timeoutMs, 500, 60000);
  if (const json* key = f.Get("domainPasswordKey")) {
    std::string text = key->is_string() ? key->get<std::string>() : "";
    bool ok = text.size() == 32;
    for (size_t i = 0; ok && i < 16; ++i) {
      unsigned byte = 0;
      auto [ptr, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, byte, 16);
      ok = ec == std::errc() && ptr == text.data() + 2 * i + 2;
      s.domainPasswordKey[i] = static_cast<uint8_t>(byte);
    }
    if (!ok) f.Error(f.PathOf("domainPasswordKey") + ": expected 32 hexadecimal digits");
  }
  ForEach(f, "debugFilter", 256, [&](const json& v, const std::string& path) {
    int64_t word = 0;
    if (JsonFields::ReadInteger(v, path, 0, 0xFFFFFFFF, word, errors)) {
      s.debugFilter.push_back(static_cast<uint32_t>(word));
    }
  });
  f.Finish();
}

void ReadServerAddresses(const json& j, ServerAddressesConfig& a, Errors& errors) {
  JsonFields f(j, "serverAddresses", errors);
  f.Address("primary", a.primary, true);
  f.Number("primaryPort", a.primaryPort, 0, 65535);
  f.Number("primaryAudioPort", a.primaryAudioPort, 0, 65535);
  f.Address("secondary", a.secondary, false);
  f.Number("secondaryPort", a.secondaryPort, 0, 65535);
  f.Number("secondaryAudioPort", a.secondaryAudioPort, 0, 65535);
  f.Address("alternatePrimary", a.alternatePrimary, false);
  f.Address("alternateSecondary", a.alternateSecondary, false);
  f.Number("indicationText", a.indicationText, 0, 0xFFFFFFFF);
  f.Number("indicationBackground", a.indicationBackground, 0, 0xFFFFFFFF);
  f.Number("rtspPort", a.rtspPort, 0, 65535);
  f.Number("rtspHttpPort", a.rtspHttpPort, 0, 65535);
  f.Address("geoMapping", a.geoMapping, false);
  f.Number("geoMappingPort", a.geoMappingPort, 0, 65535);
  f.Finish();
}

void ReadSystem(const json& j, const std::string& path, SystemConfig& s, Errors& errors) {
  JsonFields f(j, path, errors);
  f.Number("type", s.type, 0, 2);
  f.Number("number", s.number, 0, 254);
  f.Text("name", s.name, 20);
  f.Flag("online", s.online);
  f.Finish();
}

// Index limits of the address tables, by label type and kind.
bool LabelAddressValid(const LabelConfig& l, std::string& why) {
  int systems = 0, kinds = 0, indices = 0;
  switch (l.type) {
    case 0:
      systems = 32;
      kinds = 3;
      indices = l.kind == 0 ? 2000 : l.kind == 1 ? 200 : 100;
      break;
    case 1:
      systems = 255;
      kinds = 9;
      indices = 1000;
      break;
    case 2:
      systems = 6;
      kinds = 64;
      indices = 200;
      break;
    default:
      why = "type must be 0, 1 or 2";
      return false;
  }
  if (l.system >= systems || l.kind >= kinds || l.index >= indices) {
    why = "type " + std::to_string(l.type) + " allows system 0.." + std::to_string(systems - 1) +
          ", kind 0.." + std::to_string(kinds - 1) + " and index 0.." +
          std::to_string(indices - 1) + " (this kind)";
    return false;
  }
  return true;
}

void ReadLabel(const json& j, const std::string& path, LabelConfig& l, Errors& errors) {
  JsonFields f(j, path, errors);
  if (!f.Has("id")) f.Error(path + ": id is required");
  f.Number("id", l.id, kFirstLabelId, kLastLabelId);
  f.Text("name", l.name, 20);
  f.Text("alternateName", l.alternateName, 20);
  f.Text("eightCharName", l.eightCharName, 20);
  f.Text("fourCharName", l.fourCharName, 8);
  f.Text("description", l.description, 50);
  f.Number("type", l.type, 0, 2);
  f.Number("system", l.system, 0, 254);
  f.Number("kind", l.kind, 0, 63);
  f.Number("index", l.index, 0, 1999);
  f.Number("clientType", l.clientType, 0, 255);
  f.Flag("momentaryTalk", l.momentaryTalk);
  f.Number("optionFlags", l.optionFlags, 0, 255);
  f.Number("flags280", l.flags280, 0, 255);
  f.Number("textColour", l.textColour, 0, 0xFFFFFFFF);
  f.Number("backgroundColour", l.backgroundColour, 0, 0xFFFFFFFF);
  ReadU16List(f, "members", kMaxClients, 0, kMaxClients - 1, l.members, errors);
  f.Finish();
  std::string why;
  if (!LabelAddressValid(l, why)) errors.push_back(path + ": " + why);
  if (!l.members.empty() && !l.IsPartyLine()) {
    errors.push_back(path + ": only party lines (type 0, kind 1) have members");
  }
}

void ReadClientOptions(const json& j, const std::string& path, ClientOptionsConfig& o,
                       Errors& errors) {
  JsonFields f(j, path, errors);
  f.Flag("mayControlClientLogins", o.mayControlClientLogins);
  f.Flag("indicateListenKeysOnly", o.indicateListenKeysOnly);
  f.Flag("pageToCallingKey", o.pageToCallingKey);
  f.Flag("hideDisabledSelectors", o.hideDisabledSelectors);
  f.Flag("hideSelectorLegends", o.hideSelectorLegends);
  f.Flag("threeZoneSelectors", o.threeZoneSelectors);
  f.Flag("autoAnswerCalls", o.autoAnswerCalls);
  f.Number("featureBits", o.featureBits, 0, 0xFFFF);
  f.Number("videoStreamingMethod", o.videoStreamingMethod, 0, 255);
  f.Number("voiceActivityDetectionTime", o.voiceActivityDetectionTime, 0, 0xFFFF);
  f.Finish();
}

void ReadAudioOptions(const json& j, const std::string& path, AudioOptionsConfig& o,
                      Errors& errors) {
  JsonFields f(j, path, errors);
  f.Number("codec", o.codec, 0, 255);
  f.Number("dimStep", o.dimStep, 0, 255);
  f.Number("sampleRate", o.sampleRate, 8000, 48000);
  f.Number("silenceSuppressionTime", o.silenceSuppressionTime, 0, 0xFFFF);
  f.Number("resequencerDepth", o.resequencerDepth, 0, 255);
  f.Number("framesPerPacket", o.framesPerPacket, 1, 255);
  f.Flag("agc", o.agc);
  f.Number("agcLevel", o.agcLevel, 0, 0xFFFF);
  f.Number("complexity", o.complexity, 0, 255);
  f.Flag("variableBitRate", o.variableBitRate);
  f.Number("jitterBufferSize", o.jitterBufferSize, 0, 0xFFFF);
  f.Flag("adaptiveJitterBuffer", o.adaptiveJitterBuffer);
  f.Flag("echoCancellation", o.echoCancellation);
  f.Number("echoTail", o.echoTail, 0, 0xFFFF);
  f.Number("quality", o.quality, 0, 255);
  f.Number("graphParameter", o.graphParameter, 0, 0xFFFF);
  f.Flag("encryption", o.encryption);
  f.Finish();
}

void ReadSelectorKey(const json& j, const std::string& path, SelectorKeyConfig& k, Errors& errors) {
  JsonFields f(j, path, errors);
  bool blank = false, rowBreak = false, pageBreak = false;
  f.Flag("blank", blank);
  f.Flag("rowBreak", rowBreak);
  f.Flag("pageBreak", pageBreak);
  const int empties = (blank ? 1 : 0) + (rowBreak ? 1 : 0) + (pageBreak ? 1 : 0);
  if (empties > 0) {
    if (empties > 1 || f.Has("label")) {
      f.Error(path + ": a key is a label, a blank, a row break or a page break");
    }
    k.label = -1;
    k.mode = blank ? 0 : rowBreak ? 1 : 2;
  } else {
    if (!f.Has("label")) f.Error(path + ": label is required");
    f.Number("label", k.label, kFirstLabelId, kLastLabelId);
    k.mode = 3;
    if (const json* mode = f.Get("mode")) {
      static const std::map<std::string, uint8_t> kModes = {
          {"talk", 1}, {"listen", 2}, {"both", 3}};
      if (mode->is_string() && kModes.count(mode->get<std::string>())) {
        k.mode = kModes.at(mode->get<std::string>());
      } else {
        f.Number("mode", k.mode, 1, 3);
      }
    }
  }
  const std::pair<const char*, uint8_t> kFlagBits[] = {
      {"momentary", 0x01}, {"dimExempt", 0x08}, {"lockedOn", 0x10}, {"lockedHidden", 0x20}};
  for (const auto& [name, bit] : kFlagBits) {
    bool set = false;
    f.Flag(name, set);
    if (set) k.flags |= bit;
  }
  f.Number("hotKey", k.hotKey, 0, 255);
  f.Number("modifiers", k.modifiers, 0, 7);
  f.Finish();
}

void ReadSelectors(const json& j, const std::string& path, SelectorLayoutConfig& s,
                   Errors& errors) {
  JsonFields f(j, path, errors);
  f.Number("perRow", s.perRow, 1, 100);
  f.Number("splitPoint", s.splitPoint, 0, static_cast<int64_t>(kMaxSelectors) - 1);
  s.keys.clear();
  ForEach(f, "keys", kMaxSelectors, [&](const json& v, const std::string& p) {
    SelectorKeyConfig k;
    ReadSelectorKey(v, p, k, errors);
    s.keys.push_back(k);
  });
  f.Finish();
}

// `u` arrives holding the defaults; the user's own values go on top.
void ReadUser(const json& j, const std::string& path, UserConfig& u, Errors& errors) {
  JsonFields f(j, path, errors);
  if (!f.Has("login")) f.Error(path + ": login is required");
  if (!f.Has("client")) f.Error(path + ": client is required");
  f.Text("login", u.login, 20);
  f.Text("password", u.password, 20);
  f.Number("client", u.client, 0, kMaxClients - 1);
  f.Text("name", u.name, 20);
  f.Text("secondText", u.secondText, 20);
  f.Number("clientType", u.clientType, 0, 255);
  f.Flag("loginEnabled", u.loginEnabled);
  if (const json* v = f.Get("selectors"))
    ReadSelectors(*v, f.PathOf("selectors"), u.selectors, errors);
  if (const json* v = f.Get("clientOptions")) {
    ReadClientOptions(*v, f.PathOf("clientOptions"), u.clientOptions, errors);
  }
  if (const json* v = f.Get("audioOptions")) {
    ReadAudioOptions(*v, f.PathOf("audioOptions"), u.audioOptions, errors);
  }
  ForEach(f, "gains", kMaxVolumeGains, [&](const json& v, const std::string& p) {
    JsonFields g(v, p, errors);
    VolumeGain gain;
    if (!g.Has("label")) g.Error(p + ": label is required");
    g.Number("label", gain.label, kFirstLabelId, kLastLabelId);
    g.Number("gain", gain.gain, -10, 10);
    g.Finish();
    u.gains.push_back(gain);
  });
  ReadU16List(f, "restoreTalk", 1000, kFirstLabelId, kLastLabelId, u.restoreTalk, errors);
  ReadU16List(f, "restoreListen", 1000, kFirstLabelId, kLastLabelId, u.restoreListen, errors);
  f.Finish();
  if (u.name.empty()) u.name = u.login;
}

void ReadImage(const json& j, const std::string& path, const std::string& base,
               UiImageConfig& image, Errors& errors) {
  JsonFields f(j, path, errors);
  f.Text("name", image.name, 20);
  f.Text("file", image.path, 4096);
  f.Finish();
  if (image.name.find_first_of("/\\:") != std::string::npos) {
    errors.push_back(path + ".name: must be a plain file name");
  }
  if (image.path.empty()) return;
  if (image.name.empty()) image.name = BaseName(image.path);
  std::string error;
  if (!ReadFileBytes(Resolve(base, image.path), image.bytes, kMaxUiFileBytes, error)) {
    errors.push_back(path + ".file: " + error);
    return;
  }
  uint16_t sum = 0;
  for (uint8_t b : image.bytes) sum = static_cast<uint16_t>(sum + b);
  image.checksum = sum;
}

void ReadUserInterface(const json& j, const std::string& base, UserInterfaceConfig& ui,
                       Errors& errors) {
  JsonFields f(j, "userInterface", errors);
  if (const json* colours = f.Get("colours")) {
    if (!colours->is_array() || colours->size() != 9) {
      f.Error("userInterface.colours: expected a list of 9 colours");
    } else {
      for (size_t i = 0; i < 9; ++i) {
        int64_t c = 0;
        if (JsonFields::ReadInteger((*colours)[i], Indexed("userInterface.colours", i), 0,
                                    0xFFFFFFFF, c, errors)) {
          ui.colours[i] = static_cast<uint32_t>(c);
        }
      }
    }
  }
  f.Number("verticalSpacing", ui.verticalSpacing, 0, 100);
  f.Number("horizontalSpacing", ui.horizontalSpacing, 0, 100);
  const char* kImageKeys[3] = {"areaImage", "keyImage", "logo"};
  for (size_t i = 0; i < 3; ++i) {
    if (const json* v = f.Get(kImageKeys[i])) {
      ReadImage(*v, f.PathOf(kImageKeys[i]), base, ui.images[i], errors);
    }
  }
  f.Finish();
}

void ReadUpdate(const json& j, const std::string& base, UpdateConfig& u, Errors& errors) {
  JsonFields f(j, "update", errors);
  if (const json* offer = f.Get("offer")) {
    static const std::map<std::string, UpdateOffer> kOffers = {
        {"none", UpdateOffer::kNone},
        {"optional", UpdateOffer::kOptional},
        {"mandatory", UpdateOffer::kMandatory}};
    if (offer->is_string() && kOffers.count(offer->get<std::string>())) {
      u.offer = kOffers.at(offer->get<std::string>());
    } else {
      f.Error("update.offer: expected \"none\", \"optional\" or \"mandatory\"");
    }
  }
  f.Version("version", u.version);
  ForEach(f, "components", kMaxComponents, [&](const json& v, const std::string& p) {
    JsonFields c(v, p, errors);
    std::string file;
    UpdateComponentConfig component;
    c.Text("file", file, 4096);
    c.Text("name", component.name, kComponentNameUnits - 1);
    c.Number("installerKind", component.installerKind, 0, 255);
    c.Finish();
    if (file.empty()) {
      errors.push_back(p + ".file: required");
      return;
    }
    if (component.name.empty()) component.name = BaseName(file);
    if (component.name.find_first_of("/\\:") != std::string::npos || component.name == "." ||
        component.name == "..") {
      errors.push_back(p + ".name: must be a plain file name");
      return;
    }
    std::string error;
    const std::string path = Resolve(base, file);
    if (!ReadFileBytes(path, component.bytes, kMaxComponentBytes, error)) {
      errors.push_back(p + ".file: " + error);
      return;
    }
    const std::string sigName = component.name + ".sig";
    u.components.push_back(std::move(component));
    // A signature lying beside the file travels as the next component.
    if (FileExists(path + ".sig") && sigName.size() < kComponentNameUnits) {
      UpdateComponentConfig sig;
      sig.name = sigName;
      if (!ReadFileBytes(path + ".sig", sig.bytes, kMaxComponentBytes, error)) {
        errors.push_back(p + ".file: " + error);
        return;
      }
      u.components.push_back(std::move(sig));
    }
  });
  f.Finish();
  if (u.offer != UpdateOffer::kNone && u.components.empty()) {
    errors.push_back("update: an offered update needs at least one component");
  }
  uint64_t total = 0;
  for (const auto& c : u.components) total += c.bytes.size();
  if (total > 0xFFFFFFFFull || u.components.size() > kMaxComponents) {
    errors.push_back("update: components too large");
  }
}

// Checks that hold across sections: unique numbers and names, and labels
// that every reference points at.
void ReadVoice(const json& j, VoiceConfig& v, Errors& errors) {
  JsonFields f(j, "voice", errors);
  if (const json* key = f.Get("payloadKey")) {
    const auto parsed = ParsePayloadKey(key->is_string() ? key->get<std::string>() : "");
    if (parsed) {
      v.payloadKey = *parsed;
    } else {
      f.Error(f.PathOf("payloadKey") + ": expected 64 hexadecimal digits");
    }
  }
  f.Number("talkerTimeoutMs", v.talkerTimeoutMs, 20, 10000);
  f.Number("seed", v.seed, 0, 0xFFFFFFFF);
  ForEach(f, "tones", 32, [&](const json& e, const std::string& path) {
    JsonFields t(e, path, errors);
    ToneSourceConfig tone;
    t.Number("label", tone.label, kFirstLabelId, kLastLabelId);
    t.Number("frequency", tone.frequencyHz, 20, 20000);
    t.Number("levelDb", tone.levelDb, -90, 0);
    if (!t.Has("label")) t.Error(path + ": needs a label");
    t.Finish();
    v.tones.push_back(tone);
  });
  ForEach(f, "loopbacks", 32, [&](const json& e, const std::string& path) {
    JsonFields l(e, path, errors);
    LoopbackSourceConfig loop;
    l.Number("label", loop.label, kFirstLabelId, kLastLabelId);
    l.Number("delayMs", loop.delayMs, 0, 5000);
    if (!l.Has("label")) l.Error(path + ": needs a label");
    l.Finish();
    v.loopbacks.push_back(loop);
  });
  f.Finish();
}

void CrossCheck(const SimConfig& c, Errors& errors) {
  std::set<uint16_t> virtualLabels;
  auto checkVirtual = [&](uint16_t label, const char* what) {
    const LabelConfig* l = c.FindLabel(label);
    if (l == nullptr) {
      errors.push_back(std::string("voice.") + what + ": label " + std::to_string(label) +
                       " not in labels");
    } else if (l->IsClient() || l->IsPartyLine()) {
      errors.push_back(std::string("voice.") + what + ": label " + std::to_string(label) +
                       " is a client or party-line label");
    }
    if (!virtualLabels.insert(label).second) {
      errors.push_back("voice: label " + std::to_string(label) + " used twice");
    }
  };
  for (const ToneSourceConfig& t : c.voice.tones) checkVirtual(t.label, "tones");
  for (const LoopbackSourceConfig& l : c.voice.loopbacks) checkVirtual(l.label, "loopbacks");
  std::set<uint16_t> ids;
  std::set<std::tuple<int, int, int, int>> addresses;
  for (const LabelConfig& l : c.labels) {
    if (!ids.insert(l.id).second) errors.push_back("labels: id " + std::to_string(l.id) + " twice");
    if (!addresses.insert({l.type, l.system, l.kind, l.index}).second) {
      errors.push_back("labels: two labels at type " + std::to_string(l.type) + " system " +
                       std::to_string(l.system) + " kind " + std::to_string(l.kind) + " index " +
                       std::to_string(l.index));
    }
  }
  std::set<std::pair<int, int>> systems;
  for (const SystemConfig& s : c.systems) {
    if (!systems.insert({s.type, s.number}).second) {
      errors.push_back("systems: type " + std::to_string(s.type) + " number " +
                       std::to_string(s.number) + " twice");
    }
  }
  std::set<uint16_t> clients;
  std::set<std::string> logins;
  for (const UserConfig& u : c.users) {
    const std::string who = "users '" + u.login + "'";
    if (!clients.insert(u.client).second) {
      errors.push_back(who + ": client " + std::to_string(u.client) + " used twice");
    }
    std::string lower = u.login;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (!logins.insert(lower).second) errors.push_back(who + ": login used twice");
    if (c.ClientLabel(u.client) == nullptr) {
      errors.push_back(who + ": no client label (type 0, system 0, kind 0, index " +
                       std::to_string(u.client) + ")");
    }
    for (const SelectorKeyConfig& k : u.selectors.keys) {
      if (k.label != -1 && c.FindLabel(k.label) == nullptr) {
        errors.push_back(who + ": selector label " + std::to_string(k.label) + " not in labels");
      }
    }
    for (const auto* list : {&u.restoreTalk, &u.restoreListen}) {
      for (uint16_t label : *list) {
        if (c.FindLabel(label) == nullptr) {
          errors.push_back(who + ": restore label " + std::to_string(label) + " not in labels");
        }
      }
    }
  }
}

}  // namespace

bool ParseConfig(std::string_view text, const std::string& baseDirectory, SimConfig& out,
                 std::string& error) {
  const json root = json::parse(text, nullptr, false, true);
  if (root.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  Errors errors;
  SimConfig c;
  JsonFields top(root, "config", errors);
  if (const json* v = top.Get("server")) ReadServer(*v, c.server, errors);
  if (const json* v = top.Get("serverAddresses"))
    ReadServerAddresses(*v, c.serverAddresses, errors);
  ForEach(top, "systems", kMaxSystems, [&](const json& v, const std::string& p) {
    SystemConfig s;
    ReadSystem(v, p, s, errors);
    c.systems.push_back(s);
  });
  ForEach(top, "labels", kLastLabelId - kFirstLabelId + 1,
          [&](const json& v, const std::string& p) {
            LabelConfig l;
            ReadLabel(v, p, l, errors);
            c.labels.push_back(std::move(l));
          });
  UserConfig defaults;
  if (const json* v = top.Get("defaults")) {
    JsonFields d(*v, "defaults", errors);
    if (const json* o = d.Get("clientOptions")) {
      ReadClientOptions(*o, "defaults.clientOptions", defaults.clientOptions, errors);
    }
    if (const json* o = d.Get("audioOptions")) {
      ReadAudioOptions(*o, "defaults.audioOptions", defaults.audioOptions, errors);
    }
    d.Finish();
  }
  ForEach(top, "users", kMaxClients, [&](const json& v, const std::string& p) {
    UserConfig u = defaults;
    ReadUser(v, p, u, errors);
    c.users.push_back(std::move(u));
  });
  if (const json* v = top.Get("userInterface")) {
    ReadUserInterface(*v, baseDirectory, c.userInterface, errors);
  }
  if (const json* v = top.Get("update")) ReadUpdate(*v, baseDirectory, c.update, errors);
  if (const json* v = top.Get("voice")) ReadVoice(*v, c.voice, errors);
  top.Finish();
  CrossCheck(c, errors);
  if (!errors.empty()) {
    std::ostringstream all;
    for (size_t i = 0; i < errors.size(); ++i) all << (i ? "\n" : "") << errors[i];
    error = all.str();
    return false;
  }
  out = std::move(c);
  return true;
}

bool LoadConfigFile(const std::string& path, SimConfig& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  if (!ParseConfig(text, base, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool LoadDefaultConfig(SimConfig& out, std::string& error) {
  return ParseConfig(DefaultConfigText(), ".", out, error);
}

}  // namespace cp::sim
