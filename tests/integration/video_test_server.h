// Header-only: test programs are built from *_test.cpp files alone.
// An RTSP server on 127.0.0.1 for the video tests, built on GStreamer's RTSP
// server library: a moving test pattern as motion JPEG over RTP, served at
// one path, on a port of its own (RTP over UDP, interleaved over TCP, and
// tunnelled over HTTP on the same port). It records the address of each
// DESCRIBE and, for each SETUP it answers, the lower transport and whether
// the connection was an HTTP tunnel.
#pragma once

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cp::test {

class TestRtspServer {
 public:
  struct Setup {
    std::string path;  // the stream's control path ("/_client.1_/stream=0")
    GstRTSPLowerTrans transport = GST_RTSP_LOWER_TRANS_UNKNOWN;
    bool tunnelled = false;
  };

  // `mount`: the address's path served ("/_client.1_?_client.5_").
  explicit TestRtspServer(const std::string& mount) {
    gst_init(nullptr, nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    server_ = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server_, "127.0.0.1");
    gst_rtsp_server_set_service(server_, "0");
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory,
                                      "( videotestsrc is-live=true pattern=ball ! "
                                      "video/x-raw,format=I420,width=160,height=128,framerate=25/1"
                                      " ! jpegenc ! rtpjpegpay name=pay0 pt=26 )");
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    // Served paths are matched without the query; the query is recorded.
    const std::string path = mount.substr(0, mount.find('?'));
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
    g_object_unref(mounts);
    g_signal_connect(server_, "client-connected", G_CALLBACK(&TestRtspServer::OnClient), this);
    source_ = gst_rtsp_server_attach(server_, context_);
    port_ = gst_rtsp_server_get_bound_port(server_);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~TestRtspServer() {
    // Clients still connected are closed and call this object no more.
    gst_rtsp_server_client_filter(
        server_,
        [](GstRTSPServer*, GstRTSPClient* client, gpointer self) {
          g_signal_handlers_disconnect_by_data(client, self);
          return GST_RTSP_FILTER_REMOVE;
        },
        this);
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    if (source_ != 0) g_source_remove_by_id_in(context_, source_);
    g_object_unref(server_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    // What the server's own threads recorded is theirs until now.
    std::lock_guard<std::mutex> lock(mutex_);
    setups_.clear();
    described_.clear();
  }
  TestRtspServer(const TestRtspServer&) = delete;
  TestRtspServer& operator=(const TestRtspServer&) = delete;

  uint16_t Port() const { return static_cast<uint16_t>(port_); }
  bool Listening() const { return source_ != 0 && port_ > 0; }
  std::vector<Setup> Setups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setups_;
  }
  // The path and query of each DESCRIBE ("/_client.1_?_client.5_").
  std::vector<std::string> Described() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return described_;
  }

 private:
  static void g_source_remove_by_id_in(GMainContext* context, guint id) {
    if (GSource* s = g_main_context_find_source_by_id(context, id)) g_source_destroy(s);
  }
  static void OnClient(GstRTSPServer*, GstRTSPClient* client, gpointer self) {
    g_signal_connect(client, "setup-request", G_CALLBACK(&TestRtspServer::OnSetup), self);
    g_signal_connect(client, "describe-request", G_CALLBACK(&TestRtspServer::OnDescribe), self);
  }
  static std::string PathOf(const GstRTSPContext* ctx) {
    if (!ctx->uri) return {};
    std::string path = ctx->uri->abspath ? ctx->uri->abspath : "";
    if (ctx->uri->query) path += std::string("?") + ctx->uri->query;
    return path;
  }
  static void OnDescribe(GstRTSPClient*, GstRTSPContext* ctx, gpointer data) {
    auto* self = static_cast<TestRtspServer*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->described_.push_back(PathOf(ctx));
  }
  static void OnSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data) {
    auto* self = static_cast<TestRtspServer*>(data);
    Setup s;
    s.path = PathOf(ctx);
    if (ctx->trans) {
      if (const GstRTSPTransport* t = gst_rtsp_stream_transport_get_transport(ctx->trans)) {
        s.transport = t->lower_transport;
      }
    }
    if (GstRTSPConnection* c = gst_rtsp_client_get_connection(client)) {
      s.tunnelled = gst_rtsp_connection_is_tunneled(c) != FALSE;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->setups_.push_back(std::move(s));
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GstRTSPServer* server_ = nullptr;
  guint source_ = 0;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Setup> setups_;
  std::vector<std::string> described_;
};

}  // namespace cp::test
