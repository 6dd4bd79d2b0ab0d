#include "integration/video_player.h"

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/log.h"

namespace cp {
namespace {

// rtspsrc's "protocols" flags (GstRTSPLowerTrans).
constexpr guint kLowerTransUdp = 0x01;
constexpr guint kLowerTransTcp = 0x04;
constexpr guint kLowerTransHttp = 0x10;
// playbin's "flags": video, deinterlace, soft colour balance; a camera's
// sound is not played (the panel's audio has devices of its own).
constexpr guint kPlaybinVideoOnly = 0x001 | 0x200 | 0x400;
// Errors and warnings of one stream logged at most: a server can provoke
// them at will.
constexpr int kMessagesLogged = 5;

guint ProtocolsOf(VideoTransport transport) {
  switch (transport) {
    case VideoTransport::kUdp:
      return kLowerTransUdp;
    case VideoTransport::kHttpTunnel:
      return kLowerTransHttp | kLowerTransTcp;
    case VideoTransport::kTcp:
      break;
  }
  return kLowerTransTcp;
}

}  // namespace

// One stream's pipeline. Its counters are read by State on any thread; the
// rest belongs to the player's thread.
struct VideoStream {
  int entry = 0;
  VideoTransport transport = VideoTransport::kTcp;
  GstElement* pipeline = nullptr;
  GSource* busWatch = nullptr;
  int messagesLogged = 0;
  std::atomic<bool> playing{false};
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> frames{0};
};

struct CGstVideoPlayer::Impl {
  explicit Impl(std::string sink) : videoSink(std::move(sink)) {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
  }
  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // --- any thread ---
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    if (scheduled) return;
    scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &Impl::Drain, this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }
  static gboolean Drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      batch.swap(self->tasks);
      self->scheduled = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  // --- the player's thread ---
  void Run() {
    g_main_context_push_thread_default(context);
    Load();
    g_main_loop_run(loop);
    for (int k = 0; k < kVideoStreamEntries; ++k) Close(k);
    g_main_context_pop_thread_default(context);
  }

  void Load() {
    GError* error = nullptr;
    bool ok = gst_init_check(nullptr, nullptr, &error) != FALSE;
    std::string reason;
    if (!ok) {
      reason = std::string("the GStreamer library could not be initialised (") +
               (error && error->message ? error->message : "no reason given") + ")";
      if (error) g_error_free(error);
    } else {
      for (const char* element : {"rtspsrc", "playbin"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        if (!factory) {
          ok = false;
          reason = std::string("GStreamer has no \"") + element + "\" element (package " +
                   (element[0] == 'r' ? "gstreamer1.0-plugins-good" : "gstreamer1.0-plugins-base") +
                   ")";
          break;
        }
        gst_object_unref(factory);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    available = ok;
    why = reason;
    loaded = true;
    loadedChanged.notify_all();
  }

  void Open(int entry, const VideoStreamTarget& target) {
    Close(entry);
    if (!available) return;
    auto stream = std::make_shared<VideoStream>();
    stream->entry = entry;
    stream->transport = target.transport;
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make(videoSink.c_str(), nullptr);
    if (!pipeline || !sink) {
      LogMessage("***ERROR*** gst_element_factory_make(%s) failed",
                 pipeline ? videoSink.c_str() : "playbin");
      if (pipeline) gst_object_unref(pipeline);
      if (sink) gst_object_unref(sink);
      return;
    }
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Impl::CountFrame, stream.get(), nullptr);
      gst_object_unref(pad);
    }
    const std::string uri = target.PlayerUri();
    g_object_set(pipeline, "uri", uri.c_str(), "video-sink", sink, "flags", kPlaybinVideoOnly,
                 nullptr);
    g_signal_connect(pipeline, "source-setup", G_CALLBACK(&Impl::SourceSetup), stream.get());
    stream->pipeline = pipeline;
    GstBus* bus = gst_element_get_bus(pipeline);
    stream->busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(stream->busWatch, G_SOURCE_FUNC(&Impl::OnBusMessage), stream.get(),
                          nullptr);
    g_source_attach(stream->busWatch, context);
    {
      std::lock_guard<std::mutex> lock(mutex);
      streams[static_cast<size_t>(entry)] = stream;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      LogMessage("***ERROR*** gst_element_set_state(PLAYING) failed for video stream %d", entry);
      stream->failed = true;
    }
  }

  void Close(int entry) {
    std::shared_ptr<VideoStream> stream;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stream = std::move(streams[static_cast<size_t>(entry)]);
    }
    if (!stream) return;
    // Stops the streaming threads (and with them the frame probe) before
    // the stream goes.
    gst_element_set_state(stream->pipeline, GST_STATE_NULL);
    g_source_destroy(stream->busWatch);
    g_source_unref(stream->busWatch);
    gst_object_unref(stream->pipeline);
    LogMessage("Video stream %d closed", entry);
  }

  static void SourceSetup(GstElement*, GstElement* source, gpointer data) {
    const auto* stream = static_cast<const VideoStream*>(data);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "protocols")) {
      g_object_set(source, "protocols", ProtocolsOf(stream->transport), nullptr);
    }
  }

  static GstPadProbeReturn CountFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<VideoStream*>(data)->frames.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
  }

  static gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* stream = static_cast<VideoStream*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
      case GST_MESSAGE_WARNING: {
        const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        if (++stream->messagesLogged <= kMessagesLogged) {
          GError* e = nullptr;
          gchar* debug = nullptr;
          if (error) {
            gst_message_parse_error(message, &e, &debug);
          } else {
            gst_message_parse_warning(message, &e, &debug);
          }
          LogMessage("%s Video stream %d: %s", error ? "***ERROR***" : "***WARNING***",
                     stream->entry, e && e->message ? e->message : "(no text)");
          if (e) g_error_free(e);
          g_free(debug);
        }
        if (error && !stream->failed.exchange(true)) {
          // The key stays latched without a picture; the stream's window
          // goes until the key is pressed again.
          gst_element_set_state(stream->pipeline, GST_STATE_NULL);
        }
        break;
      }
      case GST_MESSAGE_EOS:
        LogMessage("Video stream %d ended", stream->entry);
        break;
      case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(stream->pipeline)) {
          GstState oldState, newState, pending;
          gst_message_parse_state_changed(message, &oldState, &newState, &pending);
          if (newState == GST_STATE_PLAYING && !stream->playing.exchange(true)) {
            LogMessage("Video stream %d playing", stream->entry);
          }
        }
        break;
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  const std::string videoSink;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable loadedChanged;
  bool loaded = false;
  bool available = false;
  std::string why;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  std::array<std::shared_ptr<VideoStream>, kVideoStreamEntries> streams;
};

CGstVideoPlayer::CGstVideoPlayer(std::string videoSink)
    : impl_(std::make_unique<Impl>(std::move(videoSink))) {
  impl_->thread = std::thread([this] { impl_->Run(); });
}

CGstVideoPlayer::~CGstVideoPlayer() {
  Impl* impl = impl_.get();
  impl->Post([impl] { g_main_loop_quit(impl->loop); });
  impl->thread.join();
}

bool CGstVideoPlayer::Available(std::string& why) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->loadedChanged.wait(lock, [this] { return impl_->loaded; });
  why = impl_->why;
  return impl_->available;
}

void CGstVideoPlayer::Play(int entry, const VideoStreamTarget& target) {
  if (entry < 0 || entry >= kVideoStreamEntries) return;
  Impl* impl = impl_.get();
  impl->Post([impl, entry, target] { impl->Open(entry, target); });
}

void CGstVideoPlayer::Stop(int entry) {
  if (entry < 0 || entry >= kVideoStreamEntries) return;
  Impl* impl = impl_.get();
  impl->Post([impl, entry] { impl->Close(entry); });
}

CGstVideoPlayer::StreamState CGstVideoPlayer::State(int entry) const {
  StreamState state;
  if (entry < 0 || entry >= kVideoStreamEntries) return state;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::shared_ptr<VideoStream>& stream = impl_->streams[static_cast<size_t>(entry)];
  if (!stream) return state;
  state.open = true;
  state.playing = stream->playing.load();
  state.failed = stream->failed.load();
  state.frames = stream->frames.load(std::memory_order_relaxed);
  return state;
}

void CGstVideoPlayer::Flush() {
  std::promise<void> done;
  std::future<void> waited = done.get_future();
  impl_->Post([&done] { done.set_value(); });
  waited.wait();
}

}  // namespace cp
