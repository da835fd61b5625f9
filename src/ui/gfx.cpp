/*
 * Turns colours and shapes into cairo paint operations: most functions build a path, set the
 * source colour through set, then fill or stroke it, which leaves no path for the next call.
 * rounded is the exception, since it only adds a path for its caller to finish. push_clip and
 * pop_clip wrap drawing in a cairo save and restore, so they must be called in pairs.
 */
#include "ui/gfx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

Rgba hex(const std::string& rrggbb, double alpha)
{
    const char* s = rrggbb.c_str();
    if (*s == '#')
        ++s;
    // Parsing stops at the first character that is not a hex digit, so a text with none gives 0:
    // black at the given alpha. For example, "#ff8000" gives v 0xff8000, so red 1, green 128/255
    // and blue 0.
    unsigned long v = strtoul(s, nullptr, 16);
    return { double((v >> 16) & 0xff) / 255.0, double((v >> 8) & 0xff) / 255.0, double(v & 0xff) / 255.0, alpha };
}

namespace gfx {

void set(cairo_t* cr, const Rgba& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, const Rgba& c)
{
    set(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Whole-pixel rows and columns: a line between two pixel rows would be
// smeared over both at half strength.
void hline(cairo_t* cr, double x, double y, double w, const Rgba& c)
{
    // For example, y 3.5 fills exactly the row from 3 to 4, while x and w may stay fractional.
    fill_rect(cr, x, std::floor(y), w, 1, c);
}

void vline(cairo_t* cr, double x, double y, double h, const Rgba& c)
{
    fill_rect(cr, std::floor(x), y, 1, h, c);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double radius)
{
    // The radius is clamped to between 0 and half the shorter side: w 10, h 4 and radius 5 give r
    // 2, so the short ends become half circles, and a negative radius gives square corners.
    double r = std::max(0.0, std::min(std::min(w, h) / 2, radius));
    // Without a new sub-path the first arc would be joined by a straight line to the current
    // point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& c)
{
    rounded(cr, x, y, w, h, radius);
    set(cr, c);
    cairo_fill(cr);
}

void framed(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& fill, const Rgba& line,
            double line_w)
{
    rounded(cr, x, y, w, h, radius);
    set(cr, fill);
    // The preserved path is stroked after the fill, half of the line inside the edge and half
    // outside.
    cairo_fill_preserve(cr);
    set(cr, line);
    cairo_set_line_width(cr, line_w);
    cairo_stroke(cr);
}

void outline(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& line, double line_w)
{
    rounded(cr, x, y, w, h, radius);
    set(cr, line);
    cairo_set_line_width(cr, line_w);
    cairo_stroke(cr);
}

// A new sub-path, so a point left by an earlier text does not draw a line
// to the circle.
void disc(cairo_t* cr, double cx, double cy, double r, const Rgba& c)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    set(cr, c);
    cairo_fill(cr);
}

void ring(cairo_t* cr, double cx, double cy, double r, const Rgba& line, double line_w)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    set(cr, line);
    cairo_set_line_width(cr, line_w);
    cairo_stroke(cr);
}

void polyline(cairo_t* cr, std::initializer_list<Point> points, const Rgba& c, double line_w)
{
    bool first = true;
    // The first point only moves the pen; each later point adds a segment from the one before it.
    for (const Point& p : points) {
        if (first)
            cairo_move_to(cr, p.x, p.y);
        else
            cairo_line_to(cr, p.x, p.y);
        first = false;
    }
    set(cr, c);
    cairo_set_line_width(cr, line_w);
    cairo_stroke(cr);
}

void check_mark(cairo_t* cr, double x, double y, const Rgba& c)
{
    // The tick runs down from (4, 9) to (8, 13), then up to (14, 5), 2 pixels wide.
    polyline(cr, { { x + 4, y + 9 }, { x + 8, y + 13 }, { x + 14, y + 5 } }, c, 2);
}

Rect push_clip(cairo_t* cr, double x, double y, double w, double h)
{
    // Only pop_clip's restore undoes this save, and it also resets the colour, line width and
    // transform set in between.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The extents are in user units and cover the intersection with any earlier clip; an empty
    // intersection gives a rectangle of zero size.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    return { x1, y1, x2 - x1, y2 - y1 };
}

void pop_clip(cairo_t* cr)
{
    cairo_restore(cr);
}

} // namespace gfx
