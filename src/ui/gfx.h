#pragma once
// The drawing layer: every painter draws into a cairo context through these
// free functions. Plain value types in, pixels out; the only state is a cache
// of Pango font descriptions, used from the painting thread.
#include <cairo.h>

#include <string>
#include <vector>

typedef struct _PangoLayout PangoLayout;

// One colour, components 0 to 1; a default colour is opaque black.
struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
};

// "rrggbb" (a leading '#' is skipped) read as one hexadecimal number whose
// bytes 2, 1, 0 are red, green and blue; a shorter text is the number it
// spells, so "fff" is red 0, green 0x0f, blue 0xff.
Rgba hex(const std::string& rrggbb, double alpha = 1.0);

namespace gfx {

// A font request: absolute size in pixels, weight 700 or 400, and the
// monospace or the user-interface family list.
struct Font {
    double size = 14;
    bool bold = false;
    bool mono = false;
};

// Whether a painted part has the keyboard, and whether a blinking caret is
// in its visible phase.
enum class Focus { Elsewhere, Here };
enum class Caret { Hidden, Shown };
constexpr Focus focus_if(bool here) { return here ? Focus::Here : Focus::Elsewhere; }
constexpr Caret caret_if(bool shown) { return shown ? Caret::Shown : Caret::Hidden; }
// A button: whether it takes a press, and whether it is the one to press.
enum class Usable { No, Yes };
enum class Emphasis { Plain, Primary };
constexpr Usable usable_if(bool yes) { return yes ? Usable::Yes : Usable::No; }
constexpr Emphasis emphasis_if(bool primary) { return primary ? Emphasis::Primary : Emphasis::Plain; }
// A chip: whether it is the chosen one, and whether its value just changed.
enum class Chosen { No, Yes };
enum class Changed { No, Yes };
constexpr Chosen chosen_if(bool yes) { return yes ? Chosen::Yes : Chosen::No; }
constexpr Changed changed_if(bool yes) { return yes ? Changed::Yes : Changed::No; }

// Where x anchors a text: its left edge, its centre or its right edge.
enum class Align { Left = 0, Center = 1, Right = 2 };

// A point and a rectangle on the page, in user units.
struct Point {
    double x = 0;
    double y = 0;
};
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// Bytes [begin, end) of a text drawn in a colour of their own.
struct Run {
    size_t begin = 0;
    size_t end = 0;
    Rgba c;
};

enum class Icon {
    New = 0,
    Open,
    Save,
    Build,
    Run,
    Debug,
    Continue,
    StepInto,
    StepOver,
    StepOut,
    Stop,
    Breakpoint,
    Arrow,
    Close,
    Chevron,
    Binary,
    Gear,
    Search,
};
constexpr int kIconCount = 18;

// Sets the source colour.
void set(cairo_t* cr, const Rgba& c);
void fill_rect(cairo_t* cr, double x, double y, double w, double h, const Rgba& c);
// Crisp one-pixel lines: the row floor(y) from x over w, the column floor(x)
// from y over h.
void hline(cairo_t* cr, double x, double y, double w, const Rgba& c);
void vline(cairo_t* cr, double x, double y, double h, const Rgba& c);
// Adds a closed rounded-rectangle sub-path (the radius is capped at half the
// shorter side); the caller fills or strokes it.
void rounded(cairo_t* cr, double x, double y, double w, double h, double radius);
// A rounded rectangle filled in c.
void fill_rounded(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& c);
// A rounded rectangle filled in fill and outlined in line, the line line_w
// wide and centred on the edge.
void framed(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& fill, const Rgba& line,
            double line_w);
// Only the outline of a rounded rectangle.
void outline(cairo_t* cr, double x, double y, double w, double h, double radius, const Rgba& line, double line_w);
// A filled circle, and only its outline.
void disc(cairo_t* cr, double cx, double cy, double r, const Rgba& c);
void ring(cairo_t* cr, double cx, double cy, double r, const Rgba& line, double line_w);
// An open line through the points, line_w wide.
void polyline(cairo_t* cr, const std::vector<Point>& points, const Rgba& c, double line_w);
// A tick drawn in the 18-pixel box whose top-left corner is x, y.
void check_mark(cairo_t* cr, double x, double y, const Rgba& c);

// Narrows what is drawn to the rectangle, within any clip already set,
// until the matching pop_clip. Returns the part of the page still drawn.
Rect push_clip(cairo_t* cr, double x, double y, double w, double h);
void pop_clip(cairo_t* cr);

// Draws one line of text with its top edge at y and its left edge, centre or
// right edge at x. max_w > 0 ends an over-long text in an ellipsis within
// max_w. Returns the drawn width in pixels; an empty text draws nothing.
double text(cairo_t* cr, const std::string& s, double x, double y, const Rgba& c, const Font& f,
            Align align = Align::Left, double max_w = 0);
// Draws a text wrapped at word or character bounds to the width w, its
// first line's top at y; returns its height in whole pixels.
double wrapped_text(cairo_t* cr, const std::string& s, double x, double y, double w, const Rgba& c, const Font& f);
// The height wrapped_text takes for the text, without drawing it.
double wrapped_height(cairo_t* cr, const std::string& s, double w, const Font& f);
// One line drawn in base with each run in its own colour, its top-left
// corner at x, y and no shift of its baseline; returns its width.
double runs_text(cairo_t* cr, const std::string& s, double x, double y, const Rgba& base, const std::vector<Run>& runs,
                 const Font& f);
// A new layout of the text in the font, for hit testing and wrapping; the
// caller releases it with g_object_unref.
PangoLayout* make_layout(cairo_t* cr, const std::string& s, const Font& f);
// The same for measuring only, laid out as on an image page: the layout
// keeps nothing of the page it was made on.
PangoLayout* make_layout(const std::string& s, const Font& f);
// Positions inside a layout are whole layout units, this many to a pixel.
constexpr int kLayoutUnits = 1024;
// Hit testing the one-line layout of the text s: the x of byte index i in
// pixels, and the byte index a point at x lands on (in the right half of a
// character: after it; at or past the layout's width: the text's length).
double layout_x(PangoLayout* l, int i);
int layout_index(PangoLayout* l, const std::string& s, double x);
// Whole pixels: the width of one line of the text (0 for an empty text), and
// the height of a line in the font.
double text_width(cairo_t* cr, const std::string& s, const Font& f);
double line_height(cairo_t* cr, const Font& f);
// Advance of one monospace character at that size, fractional pixels, so
// columns sit at exact multiples of it.
double mono_advance(cairo_t* cr, double size);
const char* mono_family();
const char* ui_family();

// One of the vector icons centred at (x, y) in the colour; size is the
// half-extent unit (the drawing reaches about size, at most 1.1 size).
// A turned icon is turned by angle radians about its centre.
void icon(cairo_t* cr, Icon which, double x, double y, double size, const Rgba& c);
void turned_icon(cairo_t* cr, Icon which, double x, double y, double size, const Rgba& c, double angle);
// The program's logo as a square of side 2 size centred at (x, y); from
// size 22 on it shows code text and the program's word, below it bars.
void app_logo(cairo_t* cr, double x, double y, double size);

// The versions of the drawing libraries the program runs with.
struct Versions {
    const char* cairo;
    const char* pango;
};
Versions versions();

// Writes the surface as PNG through a fresh temporary file and a rename, so
// a failed write leaves no half file; a device, FIFO, socket or folder at
// the name is refused. On failure *why gets a short English reason.
bool write_png(cairo_surface_t* surface, const std::string& path, std::string* why);

} // namespace gfx
