// A stand-in for libvlc.so.5 with the entries the duration parse binds. The
// player entries abort: a measurement must never play a file. A path that
// contains "noparse" fails to parse; any other reports 123456 ms.

#include <vlc/vlc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

struct libvlc_instance_t {
    int Dummy = 0;
};

struct libvlc_event_manager_t {
    libvlc_callback_t Callback = nullptr;
    void* User = nullptr;
};

// The parser thread works on this object through a raw pointer, so the object must outlive that
// thread.
struct libvlc_media_t {
    std::string Path;
    libvlc_event_manager_t Events;
    std::thread Parser;
    // Zero until the parser answers, so a duration asked for earlier comes back as -1.
    libvlc_media_parsed_status_t Status = libvlc_media_parsed_status_t(0);
};

extern "C" {

libvlc_instance_t* libvlc_new(int, const char* const*)
{
    return new libvlc_instance_t;
}

void libvlc_release(libvlc_instance_t* p)
{
    delete p;
}

libvlc_media_t* libvlc_media_new_path(libvlc_instance_t*, const char* path)
{
    auto* m = new libvlc_media_t;
    m->Path = path;
    return m;
}

void libvlc_media_release(libvlc_media_t* m)
{
    // A media never parsed has no thread to join. Otherwise the join must come before the delete:
    // the thread still uses m, and destroying a joinable std::thread terminates the process.
    if (m->Parser.joinable())
        m->Parser.join();
    delete m;
}

libvlc_event_manager_t* libvlc_media_event_manager(libvlc_media_t* m)
{
    // Points into the media itself, so it is valid only until the media is released.
    return &m->Events;
}

int libvlc_event_attach(libvlc_event_manager_t* em, libvlc_event_type_t type, libvlc_callback_t cb, void* user)
{
    if (type != libvlc_MediaParsedChanged)
        return -1;
    // There is one slot: a second attach replaces the first callback.
    em->Callback = cb;
    em->User = user;
    return 0;
}

void libvlc_event_detach(libvlc_event_manager_t* em, libvlc_event_type_t, libvlc_callback_t, void*)
{
    em->Callback = nullptr;
}

// Answers from another thread, as libvlc's parser does.
int libvlc_media_parse_with_options(libvlc_media_t* m, libvlc_media_parse_flag_t, int)
{
    m->Parser = std::thread([m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the callback runs, so a handler that asks for status or duration gets the
        // final answer.
        m->Status = m->Path.find("noparse") != std::string::npos ? libvlc_media_parsed_status_failed
                                                                  : libvlc_media_parsed_status_done;
        libvlc_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = libvlc_MediaParsedChanged;
        ev.u.media_parsed_changed.new_status = m->Status;
        if (m->Events.Callback)
            m->Events.Callback(&ev, m->Events.User);
    });
    // Zero says only that the parse began; "noparse" paths get it too and fail later through the
    // event.
    return 0;
}

// Cuts nothing short: a started parse still runs to its end, and the release waits for it.
void libvlc_media_parse_stop(libvlc_media_t*) {}

libvlc_media_parsed_status_t libvlc_media_get_parsed_status(libvlc_media_t* m)
{
    return m->Status;
}

libvlc_time_t libvlc_media_get_duration(libvlc_media_t* m)
{
    return m->Status == libvlc_media_parsed_status_done ? 123456 : -1;
}

libvlc_media_player_t* libvlc_media_player_new_from_media(libvlc_media_t*)
{
    std::abort();
}

int libvlc_media_player_play(libvlc_media_player_t*)
{
    std::abort();
}

} // extern "C"
