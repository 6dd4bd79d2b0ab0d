// The compatibility check and update download, step by step on the test's
// own thread: a connection handler without a socket, a stepped clock, a
// scripted server answering the requests the handler queues.
#include "session/update/server_update_sub_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "session/connection/connection_handler.h"
#include "session/update/update_installer.h"
#include "session/update/update_messages.h"
#include "session/update/update_policy.h"
#include "tests/session/update_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::BlockMessage;
using test::CompatibilityResponse;
using test::ComponentInfoMessage;
using test::UpdateInfoMessage;

constexpr uint32_t kServerId = 0x58EB009C;
constexpr uint32_t kServer4 = 0x41212C00;        // 4.1.2.300
constexpr uint32_t kUpdateVersion = 0x90000000;  // 9.0.0.0
constexpr uint32_t kOwnVersion = 0x10000000;

class DirectHandler final : public CConnectionHandler {
 public:
  explicit DirectHandler(IUpdateSubHandler& update) : update_(update) {}
  void OnMessage(uint16_t id, uint16_t parameter, std::span<const uint8_t> payload) override {
    update_.OnMessage(*this, id, parameter, payload);
  }
  void OnPoll() override {
    const int32_t s = State();
    if (s >= 0 && s <= kLastUpdateState) update_.OnPoll(*this);
  }

 private:
  IUpdateSubHandler& update_;
};

// Records each launch with the bytes of the file open on the descriptor it
// was given (what would run).
class RecordingLauncher final : public IInstallerLauncher {
 public:
  int Launch(int fd, const std::string& path, const std::vector<std::string>& arguments) override {
    calls.push_back({path, arguments});
    if (onLaunch) onLaunch(path);
    std::string bytes(4096, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    contents.push_back(bytes);
    return result;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  std::vector<std::string> contents;
  std::function<void(const std::string&)> onLaunch;  // before the file is read
  int result = 0;
};

struct Component {
  std::u16string name;
  std::string bytes;
  uint8_t kind = 0;
};

struct Sent {
  uint16_t id;
  Bytes payload;
};

class UpdateHandlerTest : public ::testing::Test {
 protected:
  UpdateHandlerTest() : update(Environment(), clock), handler(update) {}

  UpdateEnvironment Environment() {
    UpdateEnvironment env;
    env.setServerVersion = [this](uint32_t word) { serverVersion = word; };
    env.publicKey = [this] { return publicKey; };
    env.launcher = &launcher;
    env.restartCommandLine =
        "\"/opt/cp/controlpanel\" /profile Studio /login_name bob /LOGIN_PASSWORD s3cret /debug";
    env.temporaryFolder = dir.Path();
    env.policy = &policy;
    env.ownVersionWord = kOwnVersion;
    env.freeBytes = [this](const std::string&) { return freeBytes; };
    return env;
  }

  void SetUp() override { handler.OnConnect(); }  // the real handler also sets state 0 first
  void TearDown() override {
    if (handler.IsConnected()) handler.OnDisconnect();
  }
  void Connect() {
    handler.SetState(0);
    update.OnConnect(handler);
  }

  // One poll step; returns what it queued.
  std::vector<Sent> Poll() {
    handler.OnPoll();
    std::vector<Sent> sent;
    MessageQueue& q = handler.CurrentQueue();
    while (const QueueEntry* e = q.Front()) {
      sent.push_back({e->Identifier(), Bytes(e->Payload().begin(), e->Payload().end())});
      q.PopFront();
    }
    return sent;
  }
  void Deliver(uint16_t id, const Bytes& payload) { handler.OnMessage(id, 0, payload); }

  // Compatibility with an update offered, then its information.
  // `compatible`: whether the server accepts this version without the update.
  void Offer(uint32_t total, uint16_t components, bool optional, bool compatible = true) {
    Connect();
    ASSERT_EQ(Poll().size(), 1u);
    Deliver(APPLICATION_COMPATIBILITY_RESPONSE,
            CompatibilityResponse(kServerId, kServer4, compatible, true));
    ASSERT_EQ(Poll().at(0).id, APPLICATION_INFO_REQUEST);
    Deliver(APPLICATION_INFO_RESPONSE,
            UpdateInfoMessage(kUpdateVersion, total, components, optional));
    ASSERT_TRUE(update.IsDecided());
  }

  static uint32_t Total(const std::vector<Component>& components) {
    uint32_t total = 0;
    for (const auto& c : components) total += static_cast<uint32_t>(c.bytes.size());
    return total;
  }

  // Answers every request until the handler stops asking (at most `steps`
  // polls); blocks carry at most `blockBytes` bytes. `before` may tamper
  // with a block before it goes out.
  void Serve(const std::vector<Component>& components, size_t blockBytes = 7, int steps = 500,
             std::function<void(uint16_t component, uint16_t& block)> before = nullptr) {
    for (int i = 0; i < steps && handler.State() >= 0 && handler.State() <= kLastUpdateState; ++i) {
      for (const Sent& s : Poll()) {
        const uint16_t index = ReadLe16(&s.payload[4]);
        requests.push_back(s);
        if (s.id == APPLICATION_COMPONENT_INFO_REQUEST) {
          const Component& c = components.at(index);
          Deliver(APPLICATION_COMPONENT_INFO_RESPONSE,
                  ComponentInfoMessage(c.name, static_cast<uint32_t>(c.bytes.size()), c.kind));
        } else if (s.id == APPLICATION_COMPONENT_BLOCK_REQUEST) {
          uint16_t block = ReadLe16(&s.payload[6]);
          const std::string& all = components.at(index).bytes;
          const size_t offset = std::min(all.size(), block * blockBytes);
          const std::string data = all.substr(offset, blockBytes);
          if (before) before(index, block);
          Deliver(APPLICATION_COMPONENT_BLOCK, BlockMessage(block, data));
        }
      }
    }
  }

  int Count(uint16_t id) const {
    int n = 0;
    for (const Sent& s : requests) n += s.id == id;
    return n;
  }

  test::TempDir dir;
  test::LogCapture log;
  ManualClock clock{1000};
  CUpdatePolicy policy;
  RecordingLauncher launcher;
  std::string publicKey;
  std::optional<uint64_t> freeBytes = uint64_t{1} << 40;
  uint32_t serverVersion = 0;
  CServerConnectionUpdateSubHandler update;
  DirectHandler handler;
  std::vector<Sent> requests;
};

TEST_F(UpdateHandlerTest, CompatibilityResponsesDecideBetweenLoginUpdateAndClose) {
  struct Case {
    const char* what;
    Bytes payload;
    bool compatible;
    bool update;
    int32_t state;  // -1: the connection is being closed
  };
  const Case cases[] = {
      {"compatible", CompatibilityResponse(kServerId, kServer4, true, false), true, false, 9},
      {"other accepted id", CompatibilityResponse(0xE992A923, 0x33100700, true, false), true, false,
       9},  // 3.3.1.7
      {"update offered", CompatibilityResponse(kServerId, kServer4, true, true), true, true, 2},
      {"server says no", CompatibilityResponse(kServerId, kServer4, false, false), false, false,
       -1},
      {"unknown server", CompatibilityResponse(0x12345678, kServer4, true, true), false, false, -1},
      {"server 3.3.1.6", CompatibilityResponse(kServerId, 0x33100600, true, true), false, false,
       -1},
      {"two bytes", {0, 0}, false, false, -1},
      {"malformed", {1, 2, 3, 4, 5}, false, false, -1},
  };
  for (const Case& c : cases) {
    Connect();
    const auto sent = Poll();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, APPLICATION_COMPATIBILITY_REQUEST);
    EXPECT_EQ(sent[0].payload, (Bytes{0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x10}));
    EXPECT_FALSE(update.IsDecided());
    Deliver(APPLICATION_COMPATIBILITY_RESPONSE, c.payload);
    EXPECT_EQ(update.IsCompatible(), c.compatible) << c.what;
    EXPECT_EQ(update.IsUpdateAvailable(), c.update) << c.what;
    EXPECT_EQ(handler.State(), c.state) << c.what;
    EXPECT_EQ(handler.IsCloseRequested(), c.state == -1) << c.what;
    EXPECT_EQ(update.IsDecided(), !c.update) << c.what << ": an update waits for its information";
    handler.OnDisconnect();
    handler.OnConnect();
  }
  EXPECT_EQ(serverVersion, 0x33100600u);
}

TEST_F(UpdateHandlerTest, ALateCompatibilityResponseDoesNotRestartTheLogin) {
  Connect();
  Poll();
  Deliver(APPLICATION_ID, {0x9C, 0x00, 0xEB, 0x58, 0x00, 0x2C, 0x21, 0x41});
  EXPECT_EQ(serverVersion, kServer4);
  EXPECT_TRUE(log.Contains("{-}: Received APPLICATION_ID (Identifier: 1491796124"));
  Deliver(APPLICATION_COMPATIBILITY_RESPONSE,
          CompatibilityResponse(kServerId, kServer4, true, false));
  handler.SetState(12);  // logged in meanwhile
  Deliver(APPLICATION_COMPATIBILITY_RESPONSE,
          CompatibilityResponse(kServerId, kServer4, true, false));
  EXPECT_EQ(handler.State(), 12);
  Deliver(APPLICATION_COMPONENT_BLOCK, BlockMessage(0, "x"));
  EXPECT_EQ(handler.State(), 12);
  Deliver(9, {1, 2});
  EXPECT_TRUE(log.Contains("Message ID 9 not recognized (Size of message: 2 bytes)"));
}

TEST_F(UpdateHandlerTest, InformationIsAskedAgainEverySecondUntilTheOperatorDecides) {
  Offer(16350, 1, true);
  EXPECT_EQ(update.Progress().totalBlocks, 2u);
  EXPECT_TRUE(update.IsOptional());
  EXPECT_EQ(update.UpdateVersion(), kUpdateVersion);
  EXPECT_EQ(handler.State(), 4);
  EXPECT_TRUE(Poll().empty());
  clock.Advance(999);
  EXPECT_TRUE(Poll().empty());
  clock.Advance(1);
  Poll();
  const auto again = Poll();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, APPLICATION_INFO_REQUEST);
  EXPECT_EQ(again[0].payload, (Bytes{0xDC, 0xAC, 0xA9, 0xF1}));
  Deliver(APPLICATION_INFO_RESPONSE, UpdateInfoMessage(kUpdateVersion, 16349, 1, true));
  EXPECT_EQ(update.Progress().totalBlocks, 1u);

  update.StartDownload(handler, false);
  EXPECT_TRUE(Poll().empty());
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
}

// The operator's Yes may come while an information request is in flight;
// the answer to it must not undo the decision.
TEST_F(UpdateHandlerTest, ADecisionDuringARepeatedInformationRequestHolds) {
  Offer(10, 1, false);
  clock.Advance(1000);
  Poll();
  ASSERT_EQ(Poll().at(0).id, APPLICATION_INFO_REQUEST);
  EXPECT_EQ(handler.State(), 3);
  update.StartDownload(handler, true);
  Poll();
  EXPECT_EQ(handler.State(), 5);
  Deliver(APPLICATION_INFO_RESPONSE, UpdateInfoMessage(kUpdateVersion, 10, 1, false));
  EXPECT_EQ(handler.State(), 5);
  const auto sent = Poll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, APPLICATION_COMPONENT_INFO_REQUEST);
}

class SignedUpdateTest : public UpdateHandlerTest {
 protected:
  void SetUp() override {
    UpdateHandlerTest::SetUp();
    publicKey = key.PublicKeyHex();
  }
  std::vector<Component> Signed(const std::string& installer) {
    const auto signature = key.Sign(installer);
    return {{u"readme.txt", "notes", 0},
            {u"setup.sh", installer, kInstallerKindRestart},
            {u"setup.sh.sig", std::string(signature.begin(), signature.end()), 0}};
  }
  test::UpdateSigningKey key;
};

TEST_F(SignedUpdateTest, AVerifiedInstallerIsLaunchedWithoutTheCredentials) {
  const auto components = Signed("#!/bin/sh\necho installing\n");
  Offer(Total(components), 3, false);
  update.StartDownload(handler, true);
  Serve(components);

  ASSERT_TRUE(update.IsFinished());
  EXPECT_TRUE(update.IsSucceeded());
  EXPECT_TRUE(handler.IsCloseRequested());
  const std::string folder = update.DownloadFolder();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir.Path()));
  EXPECT_EQ(fs::path(folder).filename().string().rfind("TKP_Update_0x90000000_(", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(test::ReadFileBytes(folder + "/readme.txt"), "notes");
  ASSERT_EQ(launcher.calls.size(), 1u);
  EXPECT_EQ(launcher.calls[0].first, folder + "/setup.sh");
  EXPECT_EQ(launcher.contents[0], "#!/bin/sh\necho installing\n") << "launched from its descriptor";
  EXPECT_EQ(launcher.calls[0].second,
            (std::vector<std::string>{"/opt/cp/controlpanel", "/profile", "Studio", "/debug"}));
  // Every block after the first of a component counts for the progress bar.
  const uint32_t expected = (5 - 1) / 7 + (26 - 1) / 7 + (64 - 1) / 7;
  const UpdateProgress progress = update.Progress();
  EXPECT_EQ(progress.blocksReceived, expected);
  EXPECT_EQ(progress.bytesReceived, Total(components));
  EXPECT_EQ(progress.totalBytes, Total(components));
  EXPECT_TRUE(progress.finished);
  EXPECT_EQ(progress.failure, "");
  EXPECT_EQ(Count(APPLICATION_COMPONENT_INFO_REQUEST), 3);
}

TEST_F(SignedUpdateTest, AnInstallerThatFailsItsCheckIsNotLaunchedAndLoginProceeds) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Component>&, std::string&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"tampered", [](auto& c, auto&) { c[1].bytes[0] = '@'; }, "the signature does not match"},
      {"unsigned", [](auto& c, auto&) { c.pop_back(); }, "no signature"},
      {"short signature", [](auto& c, auto&) { c[2].bytes.pop_back(); }, "no signature"},
      {"no key", [](auto&, auto& k) { k.clear(); }, "no update public key configured"},
      {"bad key", [](auto&, auto& k) { k = "zz"; }, "not 64 hex digits"},
      {"no installer", [](auto& c, auto&) { c[1].kind = 0; }, "carries no installer"},
  };
  for (const Case& c : cases) {
    auto components = Signed("#!/bin/sh\necho installing\n");
    publicKey = key.PublicKeyHex();
    c.spoil(components, publicKey);
    log.Clear();
    Offer(Total(components), static_cast<uint16_t>(components.size()), false);
    update.StartDownload(handler, true);
    Serve(components);
    EXPECT_TRUE(update.IsFinished()) << c.what;
    EXPECT_FALSE(update.IsSucceeded()) << c.what;
    EXPECT_EQ(handler.State(), kHandlerStateLogin) << c.what << ": login on the same connection";
    EXPECT_FALSE(handler.IsCloseRequested()) << c.what;
    EXPECT_TRUE(launcher.calls.empty()) << c.what;
    EXPECT_TRUE(log.Contains(c.reason)) << c.what;
    // The dialog says why.
    EXPECT_TRUE(update.Progress().finished) << c.what;
    EXPECT_NE(update.Progress().failure.find(c.reason), std::string::npos)
        << c.what << ": " << update.Progress().failure;
    EXPECT_TRUE(log.Contains("ERROR: Update 9.0.0.0 not installed")) << c.what;
    EXPECT_TRUE(log.Contains(update.DownloadFolder())) << c.what << ": the path is logged";
    EXPECT_FALSE(fs::exists(update.DownloadFolder())) << c.what << ": the folder is removed";
    EXPECT_TRUE(policy.IsVersionRejected(kUpdateVersion)) << c.what;
    handler.OnDisconnect();
    handler.OnConnect();
  }
}

TEST_F(SignedUpdateTest, ABlockOutOfOrderRestartsTheComponent) {
  const auto components = Signed("#!/bin/sh\necho a longer installer script\n");
  Offer(Total(components), 3, false);
  update.StartDownload(handler, true);
  bool spoiled = false;
  std::vector<uint32_t> bytesBefore;  // of each block of component 1
  Serve(components, 7, 500, [&](uint16_t component, uint16_t& block) {
    if (component == 1) bytesBefore.push_back(update.Progress().bytesReceived);
    if (component == 1 && block == 4 && !spoiled) {
      spoiled = true;
      block = 5;
    }
  });
  // The byte count follows the file: back to component 0's bytes when
  // component 1 starts again, the whole update at the end.
  const uint32_t first = static_cast<uint32_t>(components[0].bytes.size());
  ASSERT_GE(bytesBefore.size(), 6u);
  EXPECT_EQ(bytesBefore[4], first + 4 * 7);
  EXPECT_EQ(bytesBefore[5], first) << "the restarted component counts from 0";
  EXPECT_EQ(update.Progress().bytesReceived, Total(components));
  EXPECT_TRUE(log.Contains("ERROR: Not the Block expected ... re-requesting last block"));
  EXPECT_EQ(Count(APPLICATION_COMPONENT_INFO_REQUEST), 4) << "component 1 asked for again";
  EXPECT_TRUE(update.IsSucceeded()) << "the refetched file is whole again";
  EXPECT_EQ(launcher.calls.size(), 1u);
}

TEST_F(SignedUpdateTest, AnInstallerThatCannotBeStartedRejectsTheVersionAndLoginProceeds) {
  const auto components = Signed("#!/bin/sh\necho installing\n");
  launcher.result = EACCES;  // e.g. a temporary folder mounted noexec
  Offer(Total(components), 3, false);
  update.StartDownload(handler, true);
  Serve(components);
  ASSERT_EQ(launcher.calls.size(), 1u);
  EXPECT_TRUE(update.IsFinished());
  EXPECT_FALSE(update.IsSucceeded()) << "the panel must not quit for an installer that never ran";
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
  EXPECT_FALSE(handler.IsCloseRequested());
  EXPECT_TRUE(policy.IsVersionRejected(kUpdateVersion));
  EXPECT_TRUE(log.Contains("Failed to spawn"));
  EXPECT_TRUE(log.Contains("not installed: the installer could not be started"));
  EXPECT_FALSE(log.Contains("Update installer"));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// The installer is checked and started through one descriptor: a file put
// in its place after the check is not what runs.
TEST_F(SignedUpdateTest, TheInstallerThatRunsIsTheOneThatWasChecked) {
  const auto components = Signed("#!/bin/sh\necho installing\n");
  Offer(Total(components), 3, false);
  update.StartDownload(handler, true);
  launcher.onLaunch = [](const std::string& path) {
    test::WriteBinaryFile(path + ".evil", "#!/bin/sh\necho evil\n");
    fs::rename(path + ".evil", path);
  };
  Serve(components);
  ASSERT_EQ(launcher.contents.size(), 1u);
  EXPECT_EQ(launcher.contents[0], "#!/bin/sh\necho installing\n");

  // An installer name that is a symbolic link is not followed.
  handler.OnDisconnect();
  handler.OnConnect();
  launcher.calls.clear();
  launcher.onLaunch = nullptr;
  test::WriteBinaryFile(dir.File("elsewhere.sh"), "#!/bin/sh\necho installing\n");
  auto linked = components;
  Offer(Total(linked), 3, false);
  update.StartDownload(handler, true);
  Serve(linked, 7, 500, [&](uint16_t component, uint16_t& block) {
    if (component == 2 && block == 0) {
      const std::string installer = update.DownloadFolder() + "/setup.sh";
      fs::remove(installer);
      fs::create_symlink(dir.File("elsewhere.sh"), installer);
    }
  });
  EXPECT_TRUE(launcher.calls.empty());
  EXPECT_FALSE(update.IsSucceeded());
  EXPECT_TRUE(log.Contains("the installer cannot be read"));
}

// A server that accepts this version only once updated gets no login over
// a connection whose update was declined or did not install.
TEST_F(SignedUpdateTest, WithoutTheUpdateAnIncompatibleServerIsLeft) {
  struct Case {
    const char* what;
    bool download;
    std::function<void(std::vector<Component>&)> spoil;
    int launchResult;
    bool withKey;
  };
  const Case cases[] = {
      {"declined", false, nullptr, 0, true},
      {"tampered", true, [](auto& c) { c[1].bytes[0] = '@'; }, 0, true},
      {"no key", true, nullptr, 0, false},
      {"launch fails", true, nullptr, EACCES, true},
  };
  for (const Case& c : cases) {
    auto components = Signed("#!/bin/sh\necho installing\n");
    if (c.spoil) c.spoil(components);
    publicKey = c.withKey ? key.PublicKeyHex() : "";
    launcher.result = c.launchResult;
    Offer(Total(components), 3, false, /*compatible=*/false);
    EXPECT_FALSE(update.IsCompatible());
    update.StartDownload(handler, c.download);
    if (c.download) {
      Serve(components);
    } else {
      EXPECT_TRUE(Poll().empty());
    }
    EXPECT_NE(handler.State(), kHandlerStateLogin) << c.what;
    EXPECT_TRUE(handler.IsCloseRequested()) << c.what;
    EXPECT_FALSE(update.IsSucceeded()) << c.what;
    EXPECT_TRUE(log.Contains("this version is not compatible ... closing")) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.Path())) << c.what;
    log.Clear();
    handler.OnDisconnect();
    handler.OnConnect();
  }
}

TEST_F(SignedUpdateTest, CancelStopsAfterTheBlockInFlight) {
  const auto components = Signed(std::string(100, '#'));
  Offer(Total(components), 3, false);
  update.StartDownload(handler, true);
  Serve(components, 7, 500, [&](uint16_t component, uint16_t& block) {
    if (component == 1 && block == 3) update.CancelDownload();
  });
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
  EXPECT_FALSE(update.IsSucceeded());
  EXPECT_TRUE(launcher.calls.empty());
  EXPECT_EQ(Count(APPLICATION_COMPONENT_BLOCK_REQUEST), 1 + 4) << "nothing after block 3";
  EXPECT_TRUE(update.Progress().finished);
  EXPECT_EQ(update.Progress().bytesReceived, components[0].bytes.size() + 3 * 7);
  EXPECT_FALSE(policy.IsVersionRejected(kUpdateVersion)) << "a cancel is no verdict";
}

TEST_F(UpdateHandlerTest, ComponentNamesThatAreNotPlainFileNamesGiveTheUpdateUp) {
  for (const std::u16string name :
       {u"../evil.sh", u"a/b", u"..", u".", u"", u"x\x0007y", u"back\\slash"}) {
    Offer(10, 1, false);
    update.StartDownload(handler, true);
    Serve({{name, "0123456789", kInstallerKindRestart}});
    EXPECT_EQ(handler.State(), kHandlerStateLogin);
    EXPECT_TRUE(update.IsFinished());
    EXPECT_FALSE(update.IsSucceeded());
    EXPECT_EQ(Count(APPLICATION_COMPONENT_BLOCK_REQUEST), 0);
    handler.OnDisconnect();
    handler.OnConnect();
  }
  EXPECT_EQ(log.Count("update given up"), 7);
  EXPECT_FALSE(fs::exists(dir.Path() + "/evil.sh"));
  EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(UpdateHandlerTest, OversizedComponentsAndBlocksAreBounded) {
  // A component larger than the whole update is refused.
  Offer(10, 1, false);
  update.StartDownload(handler, true);
  Serve({{u"big.bin", std::string(11, 'x'), 0}});
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
  EXPECT_TRUE(log.Contains("exceeds the update's 10 bytes"));

  // A block carrying more than the file still needs ends the file at its size.
  handler.OnDisconnect();
  handler.OnConnect();
  Offer(8, 2, false);
  update.StartDownload(handler, true);
  Poll();  // takes the decision
  Poll();  // asks for the component
  Deliver(APPLICATION_COMPONENT_INFO_RESPONSE, ComponentInfoMessage(u"four.bin", 4, 0));
  Poll();
  Deliver(APPLICATION_COMPONENT_BLOCK, BlockMessage(0, "abcdefgh"));
  EXPECT_EQ(test::ReadFileBytes(update.DownloadFolder() + "/four.bin"), "abcd");
  EXPECT_EQ(handler.State(), 5) << "on to the next component";

  // A block whose data length runs past its message restarts the component.
  handler.OnDisconnect();
  handler.OnConnect();
  Offer(4, 1, false);
  update.StartDownload(handler, true);
  Poll();  // takes the decision
  Poll();  // asks for the component
  Deliver(APPLICATION_COMPONENT_INFO_RESPONSE, ComponentInfoMessage(u"four.bin", 4, 0));
  Poll();
  Bytes lying = BlockMessage(0, "ab");
  WriteLe16(&lying[2], 200);
  Deliver(APPLICATION_COMPONENT_BLOCK, lying);
  EXPECT_EQ(handler.State(), 5);
  EXPECT_TRUE(log.Contains("Block data beyond its message"));
}

TEST_F(UpdateHandlerTest, DownloadFoldersAreFreshPrivateFoldersAndUnusableOnesGiveTheUpdateUp) {
  // Names nobody can prepare in advance: two folders of the same update and
  // clock reading are two different new folders.
  const std::string a = CreateUpdateDownloadFolder(dir.Path(), kUpdateVersion, 1000);
  const std::string b = CreateUpdateDownloadFolder(dir.Path(), kUpdateVersion, 1000);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).filename().string().rfind("TKP_Update_0x90000000_(000003e8)_", 0), 0u) << a;
  struct stat st {};
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A temporary folder that cannot take a new folder: the login goes on.
  fs::remove_all(dir.Path());
  Offer(10, 1, false);
  update.StartDownload(handler, true);
  Poll();
  Poll();
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
  EXPECT_TRUE(update.IsFinished());
  EXPECT_TRUE(log.Contains("ERROR: Unable to create temporary download directory!"));
  fs::create_directories(dir.Path());
}

TEST_F(UpdateHandlerTest, UpdatesBeyondTheCapOrTheFreeSpaceAreNotDownloaded) {
  struct Case {
    const char* what;
    uint32_t total;
    std::optional<uint64_t> free;
    const char* logged;
  };
  const Case cases[] = {
      {"over the cap", kMaxUpdateBytes + 1, uint64_t{1} << 40,
       "exceeds the 268435456 bytes allowed"},
      {"no room", 1000, 1000 + kUpdateSpareBytes - 1, "does not fit the free space"},
      {"free space unknown", 1000, std::nullopt, "does not fit the free space"},
  };
  for (const Case& c : cases) {
    freeBytes = c.free;
    requests.clear();
    Offer(c.total, 1, false);
    update.StartDownload(handler, true);
    Serve({{u"setup.sh", "x", kInstallerKindRestart}});
    EXPECT_EQ(handler.State(), kHandlerStateLogin) << c.what;
    EXPECT_TRUE(update.IsFinished()) << c.what;
    EXPECT_FALSE(update.IsSucceeded()) << c.what;
    EXPECT_EQ(Count(APPLICATION_COMPONENT_INFO_REQUEST), 0) << c.what;
    EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    EXPECT_TRUE(policy.IsVersionRejected(kUpdateVersion)) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.Path())) << c.what << ": no folder is left behind";
    handler.OnDisconnect();
    handler.OnConnect();
  }
}

TEST_F(UpdateHandlerTest, ComponentsTogetherMayNotExceedTheAnnouncedTotal) {
  Offer(10, 2, false);
  update.StartDownload(handler, true);
  Serve({{u"one.bin", "123456", 0}, {u"two.bin", "abcdef", 0}});
  EXPECT_EQ(handler.State(), kHandlerStateLogin);
  EXPECT_FALSE(update.IsSucceeded());
  EXPECT_TRUE(log.Contains("'two.bin' of 6 bytes exceeds the update's 10 bytes (6 already"));
  EXPECT_EQ(Count(APPLICATION_COMPONENT_INFO_REQUEST), 2);
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "the folder with one.bin is removed";
}

TEST_F(UpdateHandlerTest, ADownloadLeftByALostConnectionIsRemoved) {
  Offer(100, 1, false);
  update.StartDownload(handler, true);
  Serve({{u"big.bin", std::string(100, 'x'), 0}}, 7, 6);  // a few blocks, then the line drops
  const std::string folder = update.DownloadFolder();
  ASSERT_TRUE(fs::exists(folder + "/big.bin"));
  EXPECT_FALSE(update.IsFinished());
  handler.OnDisconnect();
  handler.OnConnect();
  Connect();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UpdateHandlerTest, WaitForUpdateDecisionEndsWithTheConnection) {
  Connect();
  Poll();
  handler.OnDisconnect();
  EXPECT_FALSE(update.WaitForUpdateDecision(handler));
  handler.OnConnect();
  Offer(10, 1, true);
  EXPECT_TRUE(update.WaitForUpdateDecision(handler));
}

}  // namespace
}  // namespace cp
