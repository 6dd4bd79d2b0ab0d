// Saving and restoring the whole simulator, and describing its state.
#include <algorithm>
#include <sstream>

#include "tools/stavrel-sim/sim_connection.h"
#include "tools/stavrel-sim/sim_core.h"
#include "tools/stavrel-sim/state_text.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {

// Holds everything by value, with no pointer into the simulator it came from, so the simulator can
// go on changing after the snapshot is taken. A field added here also needs a line in Save and in
// Restore.
struct SimSnapshot::State {
  struct ConnectionState {
    int id = 0;
    Endpoint peer;
    Endpoint local;
    PanelLink link;
    int compatibility = 0;
    bool updateOffered = false;
    // An index instead of a pointer, because a pointer would refer to the live configuration; -1
    // means nobody is logged in on the connection.
    int userIndex = -1;  // into the configuration's users
    std::optional<PanelVoice> voice;
    bool voiceStreaming = false;
    int lastKeepAliveParameter = -1;
    bool closeWanted = false;
    uint32_t closeWantedAt = 0;
    std::string closeReason;
  };

  uint32_t nowMs = 0;
  SimConfig config;
  TalkRouter::PathMap paths;
  VoiceMixerState voice;
  uint16_t tcpPort = 0;
  uint16_t audioPort = 0;
  int nextId = 1;
  std::vector<ConnectionState> connections;
  int rejectNext = 0;
  int ignorePathTests = 0;
  bool stallNextLogin = false;
  bool quit = false;
  std::vector<std::string> reportedVoiceSources;
};

// The special members are defined here, after State, because destroying a unique_ptr needs the
// complete type.
SimSnapshot::SimSnapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving leaves the source without a state, so a moved-from snapshot must not be passed to Restore
// or asked for NowMs.
SimSnapshot::SimSnapshot(SimSnapshot&&) noexcept = default;
SimSnapshot& SimSnapshot::operator=(SimSnapshot&&) noexcept = default;
SimSnapshot::~SimSnapshot() = default;

uint32_t SimSnapshot::NowMs() const {
  return state_->nowMs;
}

// Refuses with nullopt while the voice mixer is not quiet; `why` is handed to that check.
// Otherwise it copies the state and changes nothing in the simulator.
std::optional<SimSnapshot> SimCore::Save(std::string& why) const {
  if (!voice_->Quiet(why)) return std::nullopt;
  auto s = std::make_unique<SimSnapshot::State>();
  s->nowMs = clock_.NowMs();
  s->config = config_;
  s->paths = router_.AllPaths();
  s->voice = voice_->Save();
  s->tcpPort = tcpPort_;
  s->audioPort = audioPort_;
  s->nextId = nextId_;
  for (const auto& [id, c] : connections_) {
    // The values are matched to the fields by position, so their order must follow the declaration
    // of ConnectionState. The user becomes its offset in config_.users: the third user gives 2, no
    // user gives -1. The voice object is copied, not shared.
    SimSnapshot::State::ConnectionState saved{
        id,
        c->peer,
        c->local,
        c->link,
        static_cast<int>(c->compatibility),
        c->updateOffered,
        c->user != nullptr ? static_cast<int>(c->user - config_.users.data()) : -1,
        c->voice ? std::optional<PanelVoice>(*c->voice) : std::nullopt,
        c->voiceStreaming,
        c->lastKeepAliveParameter,
        c->closeWanted,
        c->closeWantedAt,
        c->closeReason};
    s->connections.push_back(std::move(saved));
  }
  s->rejectNext = rejectNext_;
  s->ignorePathTests = ignorePathTests_;
  s->stallNextLogin = stallNextLogin_;
  s->quit = quit_;
  s->reportedVoiceSources = reportedVoiceSources_;
  return SimSnapshot(std::move(s));
}

// Both checks come before the first assignment, so a refused restore leaves the simulator as it
// was and puts the reason in `why`.
bool SimCore::Restore(const SimSnapshot& snapshot, std::string& why) {
  const SimSnapshot::State& s = *snapshot.state_;
  // Restore does not set the clock. The caller must bring it to the snapshot's time first, which
  // NowMs() reports; a difference of a single millisecond is refused.
  if (clock_.NowMs() != s.nowMs) {
    why = "the clock reads " + std::to_string(clock_.NowMs()) + " ms, the snapshot was taken at " +
          std::to_string(s.nowMs) + " ms";
    return false;
  }
  // Only the number of users is compared. An equal count is what lets the assignment below reuse
  // the elements in place.
  if (s.config.users.size() != config_.users.size()) {
    why = "the snapshot is of another configuration";
    return false;
  }
  // The users stay where they are (same count), so no pointer to one dangles.
  config_ = s.config;
  router_.RestorePaths(s.paths);
  voice_->Restore(s.voice);
  tcpPort_ = s.tcpPort;
  audioPort_ = s.audioPort;
  nextId_ = s.nextId;
  // Connections opened since the snapshot go first. Those in both sets keep their Connection
  // object and are overwritten in the loop below; those closed since are built again.
  std::erase_if(connections_, [&](const auto& entry) {
    return std::none_of(s.connections.begin(), s.connections.end(),
                        [&](const auto& saved) { return saved.id == entry.first; });
  });
  for (const SimSnapshot::State::ConnectionState& saved : s.connections) {
    // operator[] adds an empty pointer for an ID that is not there, and the next test uses that to
    // tell a connection to rebuild from one to update.
    std::unique_ptr<Connection>& c = connections_[saved.id];
    if (!c) {
      // The timeout comes from the configuration restored above, so config_ has to be assigned
      // before this loop. The saved link then replaces the link of new and surviving connections
      // alike.
      c = std::make_unique<Connection>(*this, saved.id, saved.peer, saved.local, clock_,
                                       config_.server.timeoutMs);
    }
    c->peer = saved.peer;
    c->local = saved.local;
    c->link = saved.link;
    c->compatibility = static_cast<Compatibility>(saved.compatibility);
    c->updateOffered = saved.updateOffered;
    // The index is in range because config_ now holds the same users it was taken from.
    c->user = saved.userIndex < 0 ? nullptr : &config_.users[static_cast<size_t>(saved.userIndex)];
    // There are three cases: no saved voice drops the current one, an existing object is assigned
    // in place and so keeps its address, and a missing one is created from the saved copy.
    if (!saved.voice) {
      c->voice.reset();
    } else if (c->voice) {
      *c->voice = *saved.voice;
    } else {
      c->voice = std::make_unique<PanelVoice>(*saved.voice);
    }
    c->voiceStreaming = saved.voiceStreaming;
    c->lastKeepAliveParameter = saved.lastKeepAliveParameter;
    c->closeWanted = saved.closeWanted;
    c->closeWantedAt = saved.closeWantedAt;
    c->closeReason = saved.closeReason;
  }
  rejectNext_ = s.rejectNext;
  ignorePathTests_ = s.ignorePathTests;
  stallNextLogin_ = s.stallNextLogin;
  quit_ = s.quit;
  reportedVoiceSources_ = s.reportedVoiceSources;
  return true;
}

namespace {

// Values 3 and 7 give "[ 3 7 ]", and an empty container gives "[ ]".
template <typename T>
std::string List(const T& values) {
  std::string text = "[";
  for (const auto& v : values) text += " " + std::to_string(v);
  return text + " ]";
}

// What of the configuration changes at run time: the server's version and
// update offer, the users' stored layouts, options, gains and login
// permission, the party lines' members.
std::string DescribeConfig(const SimConfig& c) {
  std::ostringstream out;
  out << "config version " << VersionText(c.server.version) << " update "
      << static_cast<int>(c.update.offer) << " timeout " << c.server.timeoutMs << "\n";
  for (const UserConfig& u : c.users) {
    const ClientOptionsConfig& o = u.clientOptions;
    out << "user " << u.login << " client " << u.client << " enabled " << u.loginEnabled
        << " layout " << u.selectors.perRow << "/" << u.selectors.splitPoint << " keys";
    for (const SelectorKeyConfig& k : u.selectors.keys) {
      // Each key reads label:mode:flags:hotKey:modifiers. The int conversions make the stream
      // print numbers, since an 8-bit integer would come out as a character.
      out << " " << k.label << ":" << int{k.mode} << ":" << int{k.flags} << ":" << int{k.hotKey}
          << ":" << int{k.modifiers};
    }
    // The first seven options are written without separators, so they can only be told apart by
    // position.
    out << " options " << o.mayControlClientLogins << o.indicateListenKeysOnly << o.pageToCallingKey
        << o.hideDisabledSelectors << o.hideSelectorLegends << o.threeZoneSelectors
        << o.autoAnswerCalls << "/" << o.featureBits << "/" << int{o.videoStreamingMethod} << "/"
        << o.voiceActivityDetectionTime << " gains";
    for (const VolumeGain& g : u.gains) out << " " << g.label << ":" << g.gain;
    out << " restore " << List(u.restoreTalk) << " " << List(u.restoreListen) << "\n";
  }
  for (const LabelConfig& l : c.labels) {
    // Labels without members are left out, so removing the last member of a label shows as a
    // missing line.
    if (!l.members.empty()) out << "label " << l.id << " members " << List(l.members) << "\n";
  }
  return out.str();
}

}  // namespace

// Covers the same ground as Save, apart from the parts of the configuration that DescribeConfig
// leaves out. State added to the snapshot should be added here too, or a difference in it will not
// show when two texts are compared.
std::string SimCore::DescribeState() const {
  std::ostringstream out;
  out << "now " << clock_.NowMs() << " ports " << tcpPort_ << "/" << audioPort_ << " next-id "
      << nextId_ << " reject-next " << rejectNext_ << " ignore-path-tests " << ignorePathTests_
      << " stall " << stallNextLogin_ << " quit " << quit_ << "\n";
  out << "reported voice sources " << reportedVoiceSources_.size();
  for (const std::string& r : reportedVoiceSources_) out << " [" << r << "]";
  out << "\n" << DescribeConfig(config_);
  for (const auto& [client, p] : router_.AllPaths()) {
    out << "paths " << client << " talk " << List(p.talks) << " listen " << List(p.listens) << "\n";
  }
  for (const auto& [id, c] : connections_) {
    // The user appears by login name and not by pointer, so texts from two simulators can be
    // compared.
    out << "connection " << id << " " << c->peer.Text() << " -> " << c->local.Text() << " user "
        << (c->user != nullptr ? c->user->login : std::string("none")) << " compatibility "
        << static_cast<int>(c->compatibility) << " update-offered " << c->updateOffered
        << " streaming " << c->voiceStreaming << " keep-alive-parameter "
        << c->lastKeepAliveParameter << " close " << c->closeWanted << "/" << c->closeWantedAt
        << "/" << c->closeReason << " link " << c->link.Describe() << " voice "
        << (c->voice ? c->voice->Describe() : std::string("none")) << "\n";
  }
  out << voice_->Describe();
  return out.str();
}

}  // namespace cp::sim
