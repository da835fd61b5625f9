// PNG output of a drawn surface (the icon, later the window's picture).
#include "ui/gfx.h"

#include "base/files.h"


namespace gfx {

namespace {

cairo_status_t append(void* closure, const unsigned char* bytes, unsigned int n)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), n);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

bool write_png(cairo_surface_t* surface, const std::string& path, std::string* why)
{
    auto fail = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(cairo_surface_status(surface)));
    std::string data;
    cairo_status_t st = cairo_surface_write_to_png_stream(surface, append, &data);
    if (st != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(st));

    // A link at the name is replaced, never written through; a device or
    // FIFO is left alone; an existing picture keeps its mode.
    files::Written w = files::write_file(path, data, files::Link::Replace, files::Make::Shared);
    return w ? true : fail(w.reason().c_str());
}

} // namespace gfx
