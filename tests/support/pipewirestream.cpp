/*
 * Receives video frames on a PipeWire thread and hands the newest one to the test's thread.
 * connect starts the thread loop, opens the stream and watches the registry; the registry callback
 * finds the two ports and links them, the format callback answers with the kind of buffers wanted,
 * and the process callback turns each newest buffer into a QImage. waitForFrame then polls for the
 * first frame or an error, so it needs a connect that succeeded. The callbacks run with the loop's
 * lock held and onProcess takes frameLock inside it, so the loop's lock must not be taken while
 * holding frameLock.
 */
#include "pipewirestream.h"

#include <QDeadlineTimer>
#include <QThread>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <cstring>
#include <mutex>

namespace xtest {

// Everything the PipeWire thread touches, under its loop's lock except the
// frame, which has a lock of its own for the test's thread.
struct PipeWireStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    // Non-null once the link has been requested, which says nothing yet of its success; a refusal
    // arrives through onCoreError.
    pw_proxy* link = nullptr;
    spa_hook coreListener {};
    spa_hook registryListener {};
    spa_hook streamListener {};
    quint32 target = 0;
    quint32 targetPort = 0;  // the node's output port
    quint32 ownPort = 0;     // the stream's input port
    spa_video_info_raw format {};
    QString error;

    mutable std::mutex frameLock;
    QImage frame;
    quint64 frames = 0;

    // Without a session manager nobody links a stream: it links itself to
    // the node's port once both ports are known, as pw-link does.
    void linkOnce()
    {
        // The ports can be announced in either order, so this is called after each find and acts
        // only when both are known. 0 stands for a port not yet seen.
        if (link || !targetPort || !ownPort)
            return;
        const QByteArray outNode = QByteArray::number(target);
        const QByteArray outPort = QByteArray::number(targetPort);
        const QByteArray inNode = QByteArray::number(pw_stream_get_node_id(stream));
        const QByteArray inPort = QByteArray::number(ownPort);
        pw_properties* p = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outNode.constData(),
                                             PW_KEY_LINK_OUTPUT_PORT, outPort.constData(),
                                             PW_KEY_LINK_INPUT_NODE, inNode.constData(),
                                             PW_KEY_LINK_INPUT_PORT, inPort.constData(), nullptr);
        // The proxy is kept because the destructor destroys it, before the core it was created on
        // is disconnected.
        link = static_cast<pw_proxy*>(pw_core_create_object(core, "link-factory",
                                                            PW_TYPE_INTERFACE_Link,
                                                            PW_VERSION_LINK, &p->dict, 0));
        pw_properties_free(p);
    }
};

namespace {

using State = PipeWireStream::State;

void onCoreError(void* data, uint32_t, int, int res, const char* message)
{
    auto* s = static_cast<State*>(data);
    // Only recorded here: waitForFrame reads it under the loop's lock and gives up at once instead
    // of waiting out its time.
    s->error = QStringLiteral("PipeWire: %1 (%2)").arg(QString::fromUtf8(message)).arg(res);
    pw_thread_loop_signal(s->loop, false);
}

// Value-initialised first: the library's tables grow from version to version.
const pw_core_events coreEvents = [] {
    pw_core_events e {};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* s = static_cast<State*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0 || !props)
        return;
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (!node || !direction)
        return;
    // Registry properties are text, so the owning node's id is parsed before it is compared with
    // the numeric ids.
    const quint32 owner = quint32(std::strtoul(node, nullptr, 10));
    if (owner == s->target && std::strcmp(direction, "out") == 0)
        s->targetPort = id;
    // Both nodes have ports in the same registry, so owner and direction together pick the right
    // one: "out" on the screen's node, "in" on the stream's own.
    if (s->stream && owner == pw_stream_get_node_id(s->stream) && std::strcmp(direction, "in") == 0)
        s->ownPort = id;
    s->linkOnce();
}

const pw_registry_events registryEvents = [] {
    pw_registry_events e {};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    return e;
}();

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* s = static_cast<State*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        s->error = QStringLiteral("the stream failed: ") + QString::fromUtf8(error ? error : "");
    pw_thread_loop_signal(s->loop, false);
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<State*>(data);
    // A null param means the format was cleared, and other kinds of param arrive through this
    // callback too.
    if (!param || id != SPA_PARAM_Format)
        return;
    spa_video_info info {};
    if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0)
        return;
    // Kept for onProcess, which takes the frame's size and pixel order from here, as the buffers
    // themselves do not carry them.
    spa_format_video_raw_parse(param, &s->format);
    // Plain memory the stream maps for us: no GPU buffers here.
    uint8_t buffer[256];
    // The pod is built in the stack buffer, so params is usable only until this function returns.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(s->stream, params, 1);
}

void onProcess(void* data)
{
    auto* s = static_cast<State*>(data);
    // Ends as the last buffer dequeued. With three waiting, the first two go straight back to the
    // stream and the third is kept; a buffer not queued again would be lost to the producer.
    pw_buffer* b = nullptr;
    // Only the newest frame matters.
    while (pw_buffer* next = pw_stream_dequeue_buffer(s->stream)) {
        if (b)
            pw_stream_queue_buffer(s->stream, b);
        b = next;
    }
    if (!b)
        return;
    const spa_data& d = b->buffer->datas[0];
    const int width = int(s->format.size.width);
    const int height = int(s->format.size.height);
    // A buffer without pixels, or one that comes before a size is known, is not counted as a frame
    // but is still given back below.
    if (d.data && d.chunk->size > 0 && width > 0 && height > 0) {
        // Each offered format takes four bytes a pixel, so without a stride a row 1280 wide is
        // taken as 5120 bytes.
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
        const auto* bytes = static_cast<const uchar*>(d.data) + d.chunk->offset;
        // BGRx and BGRA in memory are Qt's RGB32 and ARGB32 on a little
        // endian machine; RGBx and RGBA are its RGBX8888 and RGBA8888.
        QImage::Format format = QImage::Format_RGB32;
        // RGBA is read as RGBX and BGRA as RGB32, so alpha is ignored and the picture is opaque.
        if (s->format.format == SPA_VIDEO_FORMAT_RGBx || s->format.format == SPA_VIDEO_FORMAT_RGBA)
            format = QImage::Format_RGBX8888;
        // A copy: the buffer goes back to the compositor.
        QImage frame = QImage(bytes, width, height, stride, format).convertToFormat(QImage::Format_RGB32).copy();
        // The conversion is done before locking, so the test's thread waits only for the swap.
        // Picture and count change together: once frames() is above 0, latest() has a picture.
        const std::lock_guard<std::mutex> lock(s->frameLock);
        s->frame = std::move(frame);
        ++s->frames;
    }
    pw_stream_queue_buffer(s->stream, b);
}

const pw_stream_events streamEvents = [] {
    pw_stream_events e {};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

}  // namespace

PipeWireStream::PipeWireStream() : state_(std::make_unique<State>()) {}

PipeWireStream::~PipeWireStream()
{
    // Stopping the loop first ends the callbacks, so nothing uses the objects while they are
    // destroyed, each before the one it was made from. The null checks cover a connect that failed
    // part way or was never called.
    State& s = *state_;
    if (s.loop)
        pw_thread_loop_stop(s.loop);
    if (s.stream)
        pw_stream_destroy(s.stream);
    if (s.link)
        pw_proxy_destroy(s.link);
    if (s.registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    if (s.core)
        pw_core_disconnect(s.core);
    if (s.context)
        pw_context_destroy(s.context);
    if (s.loop)
        pw_thread_loop_destroy(s.loop);
}

bool PipeWireStream::connect(const QString& runtimeDir, quint32 node, QString* why)
{
    pw_init(nullptr, nullptr);
    State& s = *state_;
    s.target = node;
    s.loop = pw_thread_loop_new("lane-test-capture", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.loop || !s.context || pw_thread_loop_start(s.loop) < 0) {
        *why = QStringLiteral("PipeWire's client library did not start");
        return false;
    }
    // The thread is already running. Holding the lock until everything is set up keeps callbacks
    // from seeing a half-filled State, and each return before the unlock below must release it.
    pw_thread_loop_lock(s.loop);
    // The session's daemon, not the user's: its socket by its full path.
    const QByteArray socket = (runtimeDir + QStringLiteral("/pipewire-0")).toLocal8Bit();
    s.core = pw_context_connect(s.context,
                                pw_properties_new(PW_KEY_REMOTE_NAME, socket.constData(), nullptr), 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        *why = QStringLiteral("no PipeWire daemon answers at ") + QString::fromLocal8Bit(socket);
        return false;
    }
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.stream = pw_stream_new(s.core, "lane-test-capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle size = SPA_RECTANGLE(1280, 1024), minSize = SPA_RECTANGLE(1, 1),
                        maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(0, 1),
                       maxRate = SPA_FRACTION(1000, 1);
    // In an enum choice the first value is the default and the alternatives follow, so BGRx stands
    // twice and the count is 5. A format added here must also be handled in onProcess, which
    // assumes four bytes a pixel.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
    // MAP_BUFFERS is what makes datas[0].data readable in onProcess. Without the autoconnect flag
    // no session manager is asked for a link, which is left to linkOnce.
    const int connected = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node,
                                            pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // The registry reports the objects that already exist as well as new ones, so the node's port
    // is found even if it was there first.
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);
    pw_thread_loop_unlock(s.loop);
    // Success means only that the request was accepted; later failures reach the caller through
    // waitForFrame.
    if (connected < 0) {
        *why = QStringLiteral("PipeWire refused a stream from node %1").arg(node);
        return false;
    }
    return true;
}

bool PipeWireStream::waitForFrame(int ms, QString* why)
{
    QDeadlineTimer deadline(ms);
    // The frame count is checked first, so a frame that has come counts even if an error followed.
    // The two locks are taken in turn, not together.
    while (frames() == 0) {
        pw_thread_loop_lock(state_->loop);
        const QString error = state_->error;
        const bool linked = state_->link != nullptr;
        pw_thread_loop_unlock(state_->loop);
        if (!error.isEmpty() || deadline.hasExpired()) {
            *why = !error.isEmpty() ? error
                   : linked         ? QStringLiteral("the stream sent no frame")
                                    : QStringLiteral("the stream's node offered no port to link to");
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

QImage PipeWireStream::latest() const
{
    // The returned QImage shares its pixels with the stored one, and stays unchanged because
    // onProcess replaces the frame rather than drawing into it.
    const std::lock_guard<std::mutex> lock(state_->frameLock);
    return state_->frame;
}

quint64 PipeWireStream::frames() const
{
    const std::lock_guard<std::mutex> lock(state_->frameLock);
    return state_->frames;
}

}  // namespace xtest
