#include "ui/x11_clipboard.h"

#include <SDL.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <climits>
#include <cstring>
#include <type_traits>

namespace clip {

namespace {

// How long the owner may take to answer, and to hand over each further
// piece; and the whole transfer at most.
constexpr Uint32 kPieceMs = 1000;
constexpr Uint32 kTotalMs = 5000;

// The few Xlib calls used here, loaded once; a missing library or call
// leaves `ok` false and the clipboard is read through SDL.
struct Xlib {
    bool ok = false;
    Display* (*open)(const char*) = nullptr;
    int (*close)(Display*) = nullptr;
    Atom (*intern)(Display*, const char*, Bool) = nullptr;
    Window (*root)(Display*) = nullptr;
    Window (*create)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long) = nullptr;
    int (*destroy)(Display*, Window) = nullptr;
    int (*select)(Display*, Window, long) = nullptr;
    Window (*owner)(Display*, Atom) = nullptr;
    int (*convert)(Display*, Atom, Atom, Atom, Window, Time) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*pending)(Display*) = nullptr;
    int (*next)(Display*, XEvent*) = nullptr;
    int (*fd)(Display*) = nullptr;
    int (*get_prop)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                    unsigned char**) = nullptr;
    int (*del_prop)(Display*, Window, Atom) = nullptr;
    int (*free)(void*) = nullptr;
};

const Xlib& xlib()
{
    static const Xlib x = [] {
        Xlib l;
        void* lib = SDL_LoadObject("libX11.so.6");
        if (!lib)
            return l;
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_LoadFunction(lib, name));
            all = all && fn;
        };
        get(l.open, "XOpenDisplay");
        get(l.close, "XCloseDisplay");
        get(l.intern, "XInternAtom");
        get(l.root, "XDefaultRootWindow");
        get(l.create, "XCreateSimpleWindow");
        get(l.destroy, "XDestroyWindow");
        get(l.select, "XSelectInput");
        get(l.owner, "XGetSelectionOwner");
        get(l.convert, "XConvertSelection");
        get(l.flush, "XFlush");
        get(l.pending, "XPending");
        get(l.next, "XNextEvent");
        get(l.fd, "XConnectionNumber");
        get(l.get_prop, "XGetWindowProperty");
        get(l.del_prop, "XDeleteProperty");
        get(l.free, "XFree");
        l.ok = all;
        return l;
    }();
    return x;
}

Got from_sdl(std::string* out)
{
    char* t = SDL_GetClipboardText();
    if (t) {
        *out = t;
        SDL_free(t);
    }
    return out->empty() ? Got::Empty : Got::Text;
}

std::string latin1_to_utf8(const unsigned char* p, size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            s.push_back(char(p[i]));
        } else {
            s.push_back(char(0xC0 | (p[i] >> 6)));
            s.push_back(char(0x80 | (p[i] & 0x3F)));
        }
    }
    return s;
}

// One private connection with a window that receives the selection.
class Reader {
public:
    explicit Reader(const Xlib& x) : m_x(x) {}
    ~Reader()
    {
        if (m_win)
            m_x.destroy(m_dpy, m_win);
        if (m_dpy)
            m_x.close(m_dpy);
    }
    bool open()
    {
        m_dpy = m_x.open(nullptr);
        if (!m_dpy)
            return false;
        m_win = m_x.create(m_dpy, m_x.root(m_dpy), 0, 0, 1, 1, 0, 0, 0);
        m_x.select(m_dpy, m_win, PropertyChangeMask);
        m_prop = m_x.intern(m_dpy, "QX_CLIPBOARD", False);
        return true;
    }
    Got read(std::string* out, std::string* why);

private:
    // The next event for our window that `want` accepts, or false when the
    // owner stays silent until `until`.
    template <class Want> bool wait(Want want, Uint32 until, XEvent* ev);
    // The property's bytes, deleted as they are read (which asks an owner
    // that hands over in pieces for the next one).
    bool take(Atom* type, std::string* bytes);

    const Xlib& m_x;
    Display* m_dpy = nullptr;
    Window m_win = 0;
    Atom m_prop = 0;
};

template <class Want> bool Reader::wait(Want want, Uint32 until, XEvent* ev)
{
    for (;;) {
        while (m_x.pending(m_dpy)) {
            m_x.next(m_dpy, ev);
            if (ev->xany.window == m_win && want(*ev))
                return true;
        }
        // The window may own the clipboard itself: SDL answers the request
        // while it pumps; the events it reads stay queued for the loop.
        SDL_PumpEvents();
        const Uint32 now = SDL_GetTicks();
        if (SDL_TICKS_PASSED(now, until))
            return false;
        pollfd p { m_x.fd(m_dpy), POLLIN, 0 };
        poll(&p, 1, 5);
    }
}

bool Reader::take(Atom* type, std::string* bytes)
{
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length goes to the server in 32-bit units as 32 bits: all of it.
    if (m_x.get_prop(m_dpy, m_win, m_prop, 0, INT_MAX / 4, True, AnyPropertyType, type, &format, &n, &after, &data)
        != Success)
        return false;
    if (data) {
        // Items of format 32 are longs in memory, whatever their width on
        // the wire; text comes as format 8.
        size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        bytes->assign(reinterpret_cast<const char*>(data), n * unit);
        m_x.free(data);
    }
    return true;
}

Got Reader::read(std::string* out, std::string* why)
{
    const Atom clipboard = m_x.intern(m_dpy, "CLIPBOARD", False);
    const Atom utf8 = m_x.intern(m_dpy, "UTF8_STRING", False);
    const Atom incr = m_x.intern(m_dpy, "INCR", False);
    // SDL's own copy may still wait in its connection's output buffer, or
    // the server may not have read it yet when it answers this connection:
    // without an owner here, SDL (which knows its own) is asked.
    SDL_PumpEvents();
    if (m_x.owner(m_dpy, clipboard) == None)
        return from_sdl(out);
    const Uint32 start = SDL_GetTicks();
    Atom target = utf8;
    XEvent ev {};
    for (;;) {
        m_x.convert(m_dpy, clipboard, target, m_prop, m_win, CurrentTime);
        m_x.flush(m_dpy);
        auto notify = [](const XEvent& e) { return e.type == SelectionNotify; };
        if (!wait(notify, start + kPieceMs, &ev)) {
            *why = "timeout";
            return Got::Unreadable;
        }
        if (ev.xselection.property != None)
            break;
        // No UTF-8: an older owner may still give Latin-1 text.
        if (target == XA_STRING)
            return Got::Empty;
        target = XA_STRING;
    }
    Atom type = None;
    std::string piece;
    if (!take(&type, &piece)) {
        *why = "property";
        return Got::Unreadable;
    }
    std::string text;
    if (type == incr) {
        // Deleting the property asked for the first piece; each piece is
        // read and deleted in turn, and an empty one ends the transfer.
        auto new_value = [this](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.atom == m_prop && e.xproperty.state == PropertyNewValue;
        };
        for (;;) {
            const Uint32 now = SDL_GetTicks();
            const Uint32 until = SDL_TICKS_PASSED(now + kPieceMs, start + kTotalMs) ? start + kTotalMs : now + kPieceMs;
            if (!wait(new_value, until, &ev)) {
                *why = "timeout";
                return Got::Unreadable;
            }
            if (!take(&type, &piece)) {
                *why = "property";
                return Got::Unreadable;
            }
            if (piece.empty())
                break;
            text += piece;
        }
    } else {
        text = std::move(piece);
    }
    if (target == XA_STRING)
        text = latin1_to_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Some owners end the text with a NUL; a NUL never belongs to a source.
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    *out = std::move(text);
    return out->empty() ? Got::Empty : Got::Text;
}

} // namespace

Got read(std::string* out, std::string* why)
{
    out->clear();
    const char* driver = SDL_GetCurrentVideoDriver();
    const Xlib& x = xlib();
    if (!driver || strcmp(driver, "x11") != 0 || !x.ok)
        return from_sdl(out);
    Reader r(x);
    if (!r.open())
        return from_sdl(out);
    return r.read(out, why);
}

} // namespace clip
