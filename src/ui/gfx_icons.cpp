// The vector icons of the toolbar, tabs, menus and dialogs. Each is drawn
// from offsets in units of the half-extent s around its centre, so it stays
// sharp at any size; strokes never get thinner than 1.4 pixels.
#include "ui/gfx.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace gfx {

namespace {

using Pt = std::pair<double, double>;

// Draws in pixels around a centre, taking offsets in units of s.
struct Pen {
    // Each offset dx, dy lands at x + dx·s, y + dy·s, so offsets of ±1 reach the edges of the
    // icon's 2s square; with x = 100 and s = 8, an offset of −0.5 lands at pixel 96.
    cairo_t* cr;
    double x, y, s;

    void move(double dx, double dy) const { cairo_move_to(cr, x + dx * s, y + dy * s); }
    void line(double dx, double dy) const { cairo_line_to(cr, x + dx * s, y + dy * s); }
    // The first point starts a new subpath with move and the others join it with lines, so several
    // polys can share one path and be stroked together. Closing joins the last point back to the
    // first.
    void poly(std::initializer_list<Pt> pts, bool closed) const
    {
        bool first = true;
        for (auto [dx, dy] : pts) {
            if (first)
                move(dx, dy);
            else
                line(dx, dy);
            first = false;
        }
        if (closed)
            cairo_close_path(cr);
    }
    void circle(double dx, double dy, double r) const
    {
        // Without a new subpath, cairo_arc would draw a straight line from the current point to
        // the arc's start.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + dx * s, y + dy * s, r * s, 0, 2 * M_PI);
    }
    void rect(double dx, double dy, double w, double h) const { cairo_rectangle(cr, x + dx * s, y + dy * s, w * s, h * s); }
    void round_rect(double dx, double dy, double w, double h, double r) const
    {
        rounded(cr, x + dx * s, y + dy * s, w * s, h * s, r * s);
    }
    void stroke() const { cairo_stroke(cr); }
    void fill() const { cairo_fill(cr); }
};

// The dot under the three stepping arrows: the line the step lands on.
void step_dot(const Pen& p)
{
    p.circle(0, 0.75, 0.2);
    p.fill();
}

// Adds each icon's path and fills or strokes it at once. An Icon value that no case lists draws
// nothing.
void draw(const Pen& p, Icon which)
{
    switch (which) {
    case Icon::New:
        p.poly({ { -0.65, -0.85 }, { 0.2, -0.85 }, { 0.65, -0.4 }, { 0.65, 0.85 }, { -0.65, 0.85 } }, true);
        p.stroke();
        break;
    case Icon::Open:
        p.poly({ { -1, 0.7 }, { -1, -0.7 }, { -0.35, -0.7 }, { -0.15, -0.45 }, { 0.8, -0.45 }, { 0.8, -0.15 } }, false);
        p.stroke();
        p.poly({ { -1, 0.7 }, { -0.6, -0.1 }, { 1.05, -0.1 }, { 0.65, 0.7 } }, true);
        p.stroke();
        break;
    case Icon::Save:
        p.round_rect(-0.85, -0.85, 1.7, 1.7, 0.2);
        p.stroke();
        p.rect(-0.45, -0.85, 0.9, 0.55);
        p.stroke();
        p.rect(-0.5, 0.15, 1, 0.7);
        p.fill();
        break;
    case Icon::Build: {
        // A hammer, leaning: head and handle drawn upright, then turned.
        cairo_translate(p.cr, p.x, p.y);
        // The negative angle tilts the upright hammer 45° anticlockwise on screen. The translate
        // and rotate are not undone here; the cairo_save in icon() undoes them.
        cairo_rotate(p.cr, -M_PI / 4);
        // The origin already sits at the icon's centre after the translate, so this pen's centre
        // is 0, 0.
        Pen q { p.cr, 0, 0, p.s };
        q.round_rect(-0.75, -0.95, 1.5, 0.6, 0.12);
        q.fill();
        q.rect(-0.14, -0.4, 0.28, 1.4);
        q.fill();
        break;
    }
    case Icon::Run:
        p.poly({ { -0.55, -0.8 }, { 0.85, 0 }, { -0.55, 0.8 } }, true);
        p.fill();
        break;
    case Icon::Continue:
        p.rect(-0.85, -0.75, 0.3, 1.5);
        p.fill();
        p.poly({ { -0.3, -0.8 }, { 0.975, 0 }, { -0.3, 0.8 } }, true);
        p.fill();
        break;
    case Icon::Debug:
        // The ellipse is a unit circle under a scale of 0.55s by 0.75s. The path is kept in device
        // space, so restoring before the fill keeps the ellipse's shape while the fill and the
        // legs' line width use the unscaled matrix.
        cairo_save(p.cr);
        cairo_translate(p.cr, p.x, p.y + 0.1 * p.s);
        cairo_scale(p.cr, 0.55 * p.s, 0.75 * p.s);
        cairo_arc(p.cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(p.cr);
        p.fill();
        p.circle(0, -0.75, 0.3);
        p.fill();
        // Three pairs of legs leave the body at ±0.5. For k = −1 a leg runs from y −0.4 to −0.6,
        // so it slants up; for k = 1 it stays level at 0.4.
        for (int k = -1; k <= 1; ++k) {
            p.move(-0.5, 0.4 * k);
            p.line(-0.95, 0.5 * k - 0.1);
            p.move(0.5, 0.4 * k);
            p.line(0.95, 0.5 * k - 0.1);
        }
        p.stroke();
        break;
    case Icon::StepInto:
        step_dot(p);
        p.poly({ { 0, -1 }, { 0, 0.25 } }, false);
        p.stroke();
        p.poly({ { -0.45, -0.15 }, { 0, 0.3 }, { 0.45, -0.15 } }, false);
        p.stroke();
        break;
    case Icon::StepOver:
        step_dot(p);
        cairo_new_sub_path(p.cr);
        // Angles grow clockwise on a y-down surface, so π to 2π passes the top and draws the upper
        // half from left to right, ending at the arrowhead.
        cairo_arc(p.cr, p.x, p.y, 0.75 * p.s, M_PI, 2 * M_PI);
        p.stroke();
        p.poly({ { 0.35, -0.15 }, { 0.75, 0.2 }, { 1.1, -0.2 } }, false);
        p.stroke();
        break;
    case Icon::StepOut:
        step_dot(p);
        p.poly({ { 0, 0.35 }, { 0, -1 } }, false);
        p.stroke();
        p.poly({ { -0.45, -0.55 }, { 0, -1 }, { 0.45, -0.55 } }, false);
        p.stroke();
        break;
    case Icon::Stop:
        p.round_rect(-0.7, -0.7, 1.4, 1.4, 0.15);
        p.fill();
        break;
    case Icon::Breakpoint:
        p.circle(0, 0, 1);
        p.fill();
        break;
    case Icon::Arrow:
        p.poly({ { -1, -0.35 }, { 0.1, -0.35 }, { 0.1, -0.8 }, { 1, 0 }, { 0.1, 0.8 }, { 0.1, 0.35 }, { -1, 0.35 } },
               true);
        p.fill();
        break;
    case Icon::Close:
        // Two subpaths in one path, stroked once.
        p.poly({ { -0.6, -0.6 }, { 0.6, 0.6 } }, false);
        p.poly({ { 0.6, -0.6 }, { -0.6, 0.6 } }, false);
        p.stroke();
        break;
    case Icon::Chevron:
        p.poly({ { -0.5, -0.25 }, { 0, 0.25 }, { 0.5, -0.25 } }, false);
        p.stroke();
        break;
    case Icon::Binary:
        p.round_rect(-0.9, -0.9, 1.8, 1.8, 0.2);
        p.stroke();
        // Squares are drawn where row + col is even: the four corners and the centre, 5 of 9. They
        // sit 0.4 apart, so the last one ends at 0.5, inside the frame at 0.9.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                if ((row + col) % 2 == 0)
                    p.rect(-0.55 + 0.4 * col, -0.55 + 0.4 * row, 0.25, 0.25);
        p.fill();
        break;
    case Icon::Gear:
        // Eight spokes 45° apart, from radius 0.6 to 0.95, all stroked at once.
        for (int k = 0; k < 8; ++k) {
            double a = k * M_PI / 4;
            p.move(0.6 * std::cos(a), 0.6 * std::sin(a));
            p.line(0.95 * std::cos(a), 0.95 * std::sin(a));
        }
        p.stroke();
        p.circle(0, 0, 0.6);
        p.stroke();
        break;
    case Icon::Search:
        p.circle(-0.2, -0.2, 0.6);
        p.stroke();
        p.poly({ { 0.25, 0.25 }, { 0.9, 0.9 } }, false);
        p.stroke();
        break;
    }
}

} // namespace

void icon(cairo_t* cr, Icon which, double x, double y, double size, const Rgba& c)
{
    cairo_save(cr);
    // Drops any path the caller left, which would otherwise join the first shape or be filled
    // along with it.
    cairo_new_path(cr);
    set(cr, c);
    // The stroke scales with the icon, but never falls below 1.4 px: size 6 gives 1.08, raised to
    // 1.4, and size 10 gives 1.8.
    cairo_set_line_width(cr, std::max(0.18 * size, 1.4));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    draw(Pen { cr, x, y, size }, which);
    cairo_restore(cr);
}

// Rotates about the icon's centre because the icon is drawn at the new origin. A positive angle
// turns it clockwise on screen: π/2 makes the downward Chevron point left.
void turned_icon(cairo_t* cr, Icon which, double x, double y, double size, const Rgba& c, double angle)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    icon(cr, which, 0, 0, size, c);
    cairo_restore(cr);
}

} // namespace gfx
