/*
 * Defines the pa_* functions under libpulse's own names, so callers use them as usual while the
 * real ones are looked up at run time. One macro list yields both a table of function pointers and
 * the code that fills it, and a single lazily made loader holds that table. Each forwarder asks
 * pulse() for the table and calls the entry of its own name. With no table, a forwarder that
 * returns nothing does nothing, and the others return a value that sends the caller down its error
 * path. A new function needs an entry in the list and a forwarder.
 */
#include "platform/linux/pulse_library.h"

#include <pulse/pulseaudio.h>

#include "platform/linux/lazy_library.h"

namespace talvo::platform {

namespace {

// The versioned name is the one that the runtime package installs; the plain libpulse.so usually
// comes only with the development files.
constexpr const char* PULSE_SONAME = "libpulse.so.0";
// What a function that reports a pulse error code reports when the library is missing.
constexpr int MISSING = PA_ERR_NOTIMPLEMENTED;

// Every function of the library that the program calls.
#define TALVO_PULSE_FUNCTIONS(X)     \
    X(pa_context_connect)            \
    X(pa_context_disconnect)         \
    X(pa_context_errno)              \
    X(pa_context_get_server_info)    \
    X(pa_context_get_sink_info_list) \
    X(pa_context_get_state)          \
    X(pa_context_new)                \
    X(pa_context_set_state_callback) \
    X(pa_context_unref)              \
    X(pa_operation_get_state)        \
    X(pa_operation_unref)            \
    X(pa_sample_spec_valid)          \
    X(pa_stream_connect_playback)    \
    X(pa_stream_connect_record)      \
    X(pa_stream_cork)                \
    X(pa_stream_disconnect)          \
    X(pa_stream_drop)                \
    X(pa_stream_get_state)           \
    X(pa_stream_new)                 \
    X(pa_stream_peek)                \
    X(pa_stream_readable_size)       \
    X(pa_stream_set_read_callback)   \
    X(pa_stream_set_state_callback)  \
    X(pa_stream_set_write_callback)  \
    X(pa_stream_unref)               \
    X(pa_stream_write)               \
    X(pa_strerror)                   \
    X(pa_threaded_mainloop_free)     \
    X(pa_threaded_mainloop_get_api)  \
    X(pa_threaded_mainloop_lock)     \
    X(pa_threaded_mainloop_new)      \
    X(pa_threaded_mainloop_signal)   \
    X(pa_threaded_mainloop_start)    \
    X(pa_threaded_mainloop_stop)     \
    X(pa_threaded_mainloop_unlock)   \
    X(pa_threaded_mainloop_wait)

// One pointer per listed function, each named after the function it stands for.
struct Pulse {
// The leading :: picks the global function, not the member being declared, so the header's
// prototype sets the type: pa_stream_drop becomes an int (*)(pa_stream*) member.
#define TALVO_ENTRY(f) decltype(&::f) f;
    TALVO_PULSE_FUNCTIONS(TALVO_ENTRY)
#undef TALVO_ENTRY
};

// Binds each member to the symbol of the same name; #f turns the listed name into the string to
// look up, such as "pa_stream_drop".
void fill(LibraryLoader& library, Pulse& pulse) {
#define TALVO_BIND(f) library.bind(pulse.f, #f);
    TALVO_PULSE_FUNCTIONS(TALVO_BIND)
#undef TALVO_BIND
}

// A function-local static is built once, on the first call, even when several threads arrive
// together, and does not depend on the order in which other globals are set up.
LazyLibrary<Pulse>& library() {
    static LazyLibrary<Pulse> lib(PULSE_SONAME, fill);
    return lib;
}

// Null when the library cannot be used, which is why every forwarder tests the result before
// calling through it.
const Pulse* pulse() {
    return library().get();
}

}  // namespace

const std::string& pulse_library_error() {
    return library().error();
}

}  // namespace talvo::platform

using talvo::platform::MISSING;
using talvo::platform::pulse;

// The forwarders, in the library's own order of headers: main loop, context, operation, stream.

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
    // The call goes through the table's member, so it reaches the library and not this function
    // again.
    const auto* p = pulse();
    return p ? p->pa_threaded_mainloop_new() : nullptr;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_free(m);
}

// MISSING is a positive code, while libpulse's int functions report failure as a negative one,
// hence the minus sign here and in the other forwarders of that kind.
int pa_threaded_mainloop_start(pa_threaded_mainloop* m) {
    const auto* p = pulse();
    return p ? p->pa_threaded_mainloop_start(m) : -MISSING;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_stop(m);
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_lock(m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_unlock(m);
}

// Without the library this returns at once instead of sleeping, so a loop around it ends only if
// the state it tests is a final one; the state getters below see to that.
void pa_threaded_mainloop_wait(pa_threaded_mainloop* m) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_wait(m);
}

void pa_threaded_mainloop_signal(pa_threaded_mainloop* m, int wait_for_accept) {
    if (const auto* p = pulse()) p->pa_threaded_mainloop_signal(m, wait_for_accept);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) {
    const auto* p = pulse();
    return p ? p->pa_threaded_mainloop_get_api(m) : nullptr;
}

pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) {
    const auto* p = pulse();
    return p ? p->pa_context_new(mainloop, name) : nullptr;
}

void pa_context_unref(pa_context* c) {
    if (const auto* p = pulse()) p->pa_context_unref(c);
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
    if (const auto* p = pulse()) p->pa_context_set_state_callback(c, cb, userdata);
}

int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags,
                       const pa_spawn_api* api) {
    const auto* p = pulse();
    return p ? p->pa_context_connect(c, server, flags, api) : -MISSING;
}

void pa_context_disconnect(pa_context* c) {
    if (const auto* p = pulse()) p->pa_context_disconnect(c);
}

// Positive, unlike the int results above: libpulse's errno is the bare code, in the form that
// pa_strerror takes.
int pa_context_errno(const pa_context* c) {
    const auto* p = pulse();
    return p ? p->pa_context_errno(c) : MISSING;
}

// A failed state is not a good one under PA_CONTEXT_IS_GOOD, so code waiting for a connection
// gives up.
pa_context_state_t pa_context_get_state(const pa_context* c) {
    const auto* p = pulse();
    return p ? p->pa_context_get_state(c) : PA_CONTEXT_FAILED;
}

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
    const auto* p = pulse();
    return p ? p->pa_context_get_server_info(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_sink_info_list(pa_context* c, pa_sink_info_cb_t cb, void* userdata) {
    const auto* p = pulse();
    return p ? p->pa_context_get_sink_info_list(c, cb, userdata) : nullptr;
}

// Anything but RUNNING ends the callers' wait loops; CANCELLED also says that no result came.
pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
    const auto* p = pulse();
    return p ? p->pa_operation_get_state(o) : PA_OPERATION_CANCELLED;
}

void pa_operation_unref(pa_operation* o) {
    if (const auto* p = pulse()) p->pa_operation_unref(o);
}

// Zero means not valid, so a caller that checks its format first stops there.
int pa_sample_spec_valid(const pa_sample_spec* format) {
    const auto* p = pulse();
    return p ? p->pa_sample_spec_valid(format) : 0;
}

// Without the library the code passed in is ignored, since the load error says more. The pointer
// stays usable after the return because pulse_library_error() gives a reference, not a temporary
// string.
const char* pa_strerror(int error) {
    const auto* p = pulse();
    return p ? p->pa_strerror(error) : talvo::platform::pulse_library_error().c_str();
}

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss,
                         const pa_channel_map* map) {
    const auto* p = pulse();
    return p ? p->pa_stream_new(c, name, ss, map) : nullptr;
}

void pa_stream_unref(pa_stream* s) {
    if (const auto* p = pulse()) p->pa_stream_unref(s);
}

// As with the context, FAILED stops a wait for the stream to become ready.
pa_stream_state_t pa_stream_get_state(const pa_stream* s) {
    const auto* p = pulse();
    return p ? p->pa_stream_get_state(s) : PA_STREAM_FAILED;
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    if (const auto* p = pulse()) p->pa_stream_set_state_callback(s, cb, userdata);
}

void pa_stream_set_read_callback(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
    if (const auto* p = pulse()) p->pa_stream_set_read_callback(s, cb, userdata);
}

void pa_stream_set_write_callback(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
    if (const auto* p = pulse()) p->pa_stream_set_write_callback(s, cb, userdata);
}

int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                             pa_stream_flags_t flags) {
    const auto* p = pulse();
    return p ? p->pa_stream_connect_record(s, dev, attr, flags) : -MISSING;
}

int pa_stream_connect_playback(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                               pa_stream_flags_t flags, const pa_cvolume* volume,
                               pa_stream* sync_stream) {
    const auto* p = pulse();
    return p ? p->pa_stream_connect_playback(s, dev, attr, flags, volume, sync_stream) : -MISSING;
}

int pa_stream_disconnect(pa_stream* s) {
    const auto* p = pulse();
    return p ? p->pa_stream_disconnect(s) : -MISSING;
}

pa_operation* pa_stream_cork(pa_stream* s, int b, pa_stream_success_cb_t cb, void* userdata) {
    const auto* p = pulse();
    return p ? p->pa_stream_cork(s, b, cb, userdata) : nullptr;
}

// The largest size_t is libpulse's own error value here. It passes a "> 0" test, so a read loop
// must also check pa_stream_peek, which then returns a negative code.
size_t pa_stream_readable_size(const pa_stream* s) {
    const auto* p = pulse();
    return p ? p->pa_stream_readable_size(s) : static_cast<size_t>(-1);
}

// On the missing-library path `data` and `nbytes` are left untouched, so callers must look at the
// result first.
int pa_stream_peek(pa_stream* s, const void** data, size_t* nbytes) {
    const auto* p = pulse();
    return p ? p->pa_stream_peek(s, data, nbytes) : -MISSING;
}

int pa_stream_drop(pa_stream* s) {
    const auto* p = pulse();
    return p ? p->pa_stream_drop(s) : -MISSING;
}

int pa_stream_write(pa_stream* s, const void* data, size_t nbytes, pa_free_cb_t free_cb,
                    int64_t offset, pa_seek_mode_t seek) {
    const auto* p = pulse();
    return p ? p->pa_stream_write(s, data, nbytes, free_cb, offset, seek) : -MISSING;
}
