// Talk and listen paths between logged-in panels, and the indications they
// cause:
//
//  - the requesting panel gets a selector status for the label with status
//    "path fault" on (1) while its path reaches nobody (a panel that is not
//    logged in, a system that is off line) and off (0) otherwise;
//  - a panel talked to gets "incoming talk" on the talker's own label and a
//    label indication of it; a panel listened to gets "incoming listen";
//  - a party line's members and listeners get a label indication of the
//    party line while anyone talks on it.
//
// Every operation returns the messages to deliver, in order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/stavrel-sim/out_message.h"
#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

class TalkRouter {
 public:
  // What one online client talks and listens to.
  struct Paths {
    std::set<uint16_t> talks;
    std::set<uint16_t> listens;
  };
  using PathMap = std::map<uint16_t, Paths>;

  // The configuration must outlive the router; party-line members are read
  // from it at every call, so membership updates take effect at once.
  explicit TalkRouter(const SimConfig& config) : config_(config) {}

  std::vector<Delivery> ClientOnline(uint16_t client);
  // Ends every path of the client; the client itself is told nothing.
  std::vector<Delivery> ClientOffline(uint16_t client);

  std::vector<Delivery> Talk(uint16_t client, uint16_t label, bool on);
  std::vector<Delivery> Listen(uint16_t client, uint16_t label, bool on);
  // Ends talk and listen of the client on the label.
  std::vector<Delivery> Disconnect(uint16_t client, uint16_t label);
  // `requester` asks that `remote` stop talking (kind 1) or listening
  // (kind 2) to the requester's own label. Empty when there is no such path.
  std::vector<Delivery> ReleaseRemote(uint16_t requester, uint16_t remote, uint8_t kind);
  // The server ends `client`'s talk or listen on `label` itself and tells it so.
  std::vector<Delivery> ForceRelease(uint16_t client, uint16_t label, uint8_t kind);

  bool IsOnline(uint16_t client) const { return paths_.count(client) != 0; }
  std::vector<uint16_t> OnlineClients() const;
  // Valid until the client's paths next change.
  const std::set<uint16_t>& Talks(uint16_t client) const;
  const std::set<uint16_t>& Listens(uint16_t client) const;

  // Every online client's paths, to save and restore (SimCore's snapshots).
  const PathMap& AllPaths() const { return paths_; }
  void RestorePaths(const PathMap& paths) { paths_ = paths; }

 private:
  // Label of a client's own panel, 0 when it has none.
  uint16_t OwnLabel(uint16_t client) const;
  // Client number a label stands for, or -1.
  int TargetClient(uint16_t label) const;
  bool Reachable(uint16_t label) const;
  // Online clients other than `except` talking on `label`.
  size_t Talkers(uint16_t label, int except) const;
  // Online clients other than `except` that are members of or listen to `label`.
  std::vector<uint16_t> PartyLineAudience(uint16_t label, int except) const;
  bool IsMember(uint16_t label, uint16_t client) const;
  std::vector<Delivery> SetTalk(uint16_t client, uint16_t label, bool on, bool answer);
  std::vector<Delivery> SetListen(uint16_t client, uint16_t label, bool on, bool answer);

  const SimConfig& config_;
  PathMap paths_;
};

}  // namespace cp::sim
