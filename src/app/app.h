#pragma once
// The application object of the window mode: the window, the main loop, the
// open documents and everything painted each frame. Its methods are spread
// over the app_*.cpp files, one concern each.
#include "proc/attach.h"
#include "elf/binimage.h"
#include "binview/binview.h"
#include "reasm/disjob.h"
#include "console/console.h"
#include "proc/debugger_linux.h"
#include "editor/editor.h"
#include "base/files.h"
#include "ui/gfx.h"
#include "base/l10n.h"
#include "ui/palette.h"
#include "x86/ref.h"
#include "base/settings.h"
#include "base/textutil.h"
#include "proc/stepfx.h"
#include "editor/textfield.h"
#include "proc/build.h"
#include "app/app_command_table.h"
#include "app/app_about.h"
#include "app/app_attach.h"
#include "app/app_bars.h"
#include "app/app_binary.h"
#include "app/app_blink.h"
#include "app/app_bottom.h"
#include "app/app_build.h"
#include "app/app_convert.h"
#include "app/app_files.h"
#include "app/app_find.h"
#include "app/app_language.h"
#include "app/app_keys.h"
#include "app/app_link.h"
#include "app/app_menus.h"
#include "app/app_mouse.h"
#include "app/app_paint.h"
#include "app/app_panel.h"
#include "app/app_prompt.h"
#include "app/app_recover.h"
#include "app/app_reference.h"
#include "app/app_run.h"
#include "app/app_settings.h"
#include "app/app_window.h"

#include <SDL.h>
#include <cairo.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A number no other document of this process had (app_files.cpp).
uint64_t doc_serial();

// What a document holds: text edited as source, or the bytes of a binary.
enum class DocKind { Source, Binary };

// One open file, source or binary. Never copied or moved once created: the
// application keeps plain pointers into it.
struct Doc {
    DocKind kind = DocKind::Source;
    Editor ed;
    std::string path;
    std::string name_hint;
    tc::LinkOpts link;
    tc::BuildResult build;
    bool have_build = false;
    int build_gen = -1;
    std::string build_src;
    BinImage img;
    BinView bv; // over img; wired by new_doc
    std::set<uint64_t> bps;
    bool hidden = false;
    int rec_gen = -1;
    std::string rec_file;
    // The file as this document last read or wrote it, to notice another
    // writer before saving over its work.
    files::Stamp disk;
    // Names the document in continuations that may outlive it.
    uint64_t id = doc_serial();
};

// A clickable rectangle of the last painted frame, in logical pixels.
struct Hit {
    double x = 0, y = 0, w = 0, h = 0;
    std::string id;
    int n = 0;
    std::string tip;
};

// A command-line path made absolute once, without resolving links, so that
// "./a.asm" and "a.asm" name one document in any later directory.
std::string absolute_path(const std::string& path);
using textutil::base_name;
// A file inside the work directory of this or an earlier run (an untitled
// build's source or output): never a recent file or a remembered tab.
bool is_work_file(const std::string& path);
// The path with its folder resolved and the file's own name kept, so that
// one file has one spelling (for tabs and the Recent lists).
std::string tidy_path(const std::string& path);
// Key names of a shortcut ("Ctrl+S") in the user's language.
std::string key_names(std::string s);
// The width a text-only button needs to show its whole label.
double button_width(cairo_t* cr, const std::string& label);
// The folder of a path (empty when there is none) with a leading $HOME
// shown as "~" (app_links.cpp).
std::string short_dir(const std::string& path);
// Larger files are refused before they are read: neither the editor nor
// the binary view is made for them.
inline constexpr off_t kMaxOpen = off_t(256) << 20;
// "Cannot save <path>" with the system's reason for it (app_files.cpp).
std::string save_failed_text(const std::string& path, const std::string& why);

class App : public Console::Host {
public:
    using Modal = ::Modal;
    enum class Focus : int { Editor, Bin, ProgIn, ConIn, Find, Replace };
    enum class Drag : int { None, Bottom, Right, Editor, Bin, Tab };
    using FileOp = ::FileOp;

    App();
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The whole window run; 0 after a normal end, 1 when no window opened.
    int run(const std::vector<std::string>& files);

    std::string force_theme;
    int force_w = 0;
    int force_h = 0;
    std::string screenshot;
    std::string script;
    std::string reference;

private:
    friend struct AppProbe; // the tests' view of the inside

    // The console's target (app_console.cpp). Until the debugger front end
    // is in the window there is no target to act on.
    bool has_target() override;
    bool live() override;
    int bits() override;
    size_t read(uint64_t addr, uint8_t* out, size_t n) override;
    bool write(uint64_t addr, const uint8_t* in, size_t n) override;
    bool reg(const std::string& name, uint64_t* out) override;
    bool set_reg(const std::string& name, uint64_t value) override;
    std::vector<std::string> reg_names() override;
    bool symbol(const std::string& name, uint64_t* out) override;
    std::string symbol_at(uint64_t addr) override;
    uint64_t here() override;
    bool go(bool to, uint64_t addr) override;
    bool trace(int n) override;
    bool proceed(int n) override;
    bool toggle_bp(uint64_t addr, bool on) override;
    std::vector<uint64_t> bps() override;
    void clear_bps() override;
    bool write_file(const std::string& path, std::string* msg) override;
    // The console's write once nothing is left to ask.
    bool write_now(const std::string& to, std::string* msg);
    void stop() override;
    void changed() override;
    void run_script(const std::string& commands);

    // ---- reference ----
    // The Reference dialog and the editor's hover help (app_reference.cpp,
    // app_reference_paint.cpp).
    friend struct RefProbe; // the dialog's tests
    using RefRow = ref::Row;
    void cmd_reference(const std::string& word, const std::string& topic);
    bool ref_key(const SDL_Keysym& k);
    bool ref_click(const Hit& h);
    void ref_wheel(double x, double y, double dy);
    void ref_insert();
    void paint_reference(cairo_t* cr, double x, double y, double w, double h);
    double paint_ref_detail(cairo_t* cr, double x, double y, double w);
    std::string editor_tip(const std::string& word, double x, double y);
    // Hooks of the window's input and painting while the dialog is open or
    // the pointer rests on the editor; true when the event was taken.
    bool ref_modal_key(const SDL_Keysym& k); // Escape, then ref_key
    void ref_text(const char* utf8);
    bool ref_mouse_down(const Hit& h, double x, double y);
    // The bit width of the live program, the output format or the source.
    int ref_guess_bits();

    RefState m_ref;
    // ---- end ----

    // Main loop and dispatch (app_main.cpp).
    void handle(const SDL_Event& e);
    void loop();
    // The frame measurement, the repaint after the window manager, the
    // settings save: each when it is due.
    void window_timers(Uint32 now);
    int end_run(int code);
    void open_start_documents(const std::vector<std::string>& files);
    void cmd_quit();
    void queue_save();
    void save_now();
    // A dialog asked for while another is open waits its turn.
    void show_modal(Modal m);
    void close_modal();

    // ---- keys, text and mouse ----
public:
    using MenuItem = ::MenuItem;

    // Every command once, with its label, keys and action (app_command_table.cpp).
    static const std::vector<commands::Command>& command_table();
    // The toolbar's buttons and the commands they run (app_command_table.cpp).
    static const std::vector<commands::Button>& toolbar_table();

private:
    // Keys and typed text, in the fixed order dialog, menu, command key,
    // focused widget (app_keys.cpp).
    void key_down(const SDL_Keysym& k);
    void text_input(const char* utf8);
    void modal_key(const SDL_Keysym& k);
    void menu_key(const SDL_Keysym& k);
    bool command_key(const SDL_Keysym& k);
    // A press on a toolbar button runs its command; false for other hits.
    bool press_button(const std::string& hit);
    // F12 and Shift+F12: the label at the source editor's caret.
    void caret_symbol(bool refs);
    void focus_key(const SDL_Keysym& k);
    void prog_in_enter();
    void con_in_enter();
    void focus_main_view();
    void next_doc(bool back);
    void close_current();
    // Completion of the word before the caret (app_keys.cpp).
    bool ac_key(const SDL_Keysym& k);
    void ac_update();
    // Pastes the clipboard into ed; says so when it cannot be read.
    void paste_into(Editor& ed);
    // Searches as the find text is typed, only when it changed.
    void find_typed();

    // The pointer (app_mouse.cpp).
    void mouse_move(double x, double y);
    void mouse_down(double x, double y, int button, int clicks);
    void mouse_up(double x, double y);
    void wheel(double mx, double my, double dy);
    void editor_down(double x, double y, int button, int clicks);
    void drag_tab(double x);
    void hover_at(double x, double y);
    std::string editor_hover(double x, double y, std::string* key_add);
    void set_cursor(const Hit* h);
    // Hits and the one table from Hit id to action (app_input.cpp).
    const Hit* hit_at(double x, double y) const;
    std::vector<const Hit*> hits_under(double x, double y) const;
    void click(const Hit& h);
    bool click_modal_bg();
    Editor* typing_target();
    bool caret_shown();

    // Commands of the dialogs and menus, reached from keys, hits and rows.
    void cmd_settings();
    void cmd_language();
    void cmd_converter();
    void open_menu(int n);
    void ed_context(double x, double y);
    void bin_context(double x, double y);
    void cmd_about();
    void cmd_link();
    void apply_tool_paths();
    void dialog_escape();
    void dialog_wheel(double mx, double my, double dy);


    // Menus and context menus (app_menus.cpp, app_context.cpp) and their
    // painting (app_popup.cpp).
    // Where an open menu lies: its box, and the band the rows scroll in
    // when they do not all fit into the window.
    struct MenuBox {
        double x = 0, top = 0, w = 0, h = 0;
        double view_y = 0, view_h = 0; // the rows' band
        double content = 0;            // all rows stacked
        bool scrolls = false;
    };
    std::vector<MenuItem> menu_items(int n);
    void open_context(std::vector<MenuItem> rows, double x, double y);
    void cmd_help();
    // An action on the editor of a source document, held by its id: a row
    // of a menu that outlived its document does nothing.
    std::function<void()> editor_act(const Doc* d, void (*fn)(Editor&));
    std::vector<MenuItem> edit_rows(bool context);
    MenuBox menu_box(double w) const;
    // Scrolls an open menu that does not fit; true when it moved.
    bool menu_scroll_by(double dy);
    void menu_reveal(int row);
    void paint_menu(cairo_t* cr);
    void paint_completion(cairo_t* cr);
    MenuState m_menus;
    ConverterState m_converter;
    CompletionState m_complete;
    using Cursor = PointerState::Cursor;
    PointerState m_pointer;
    // ---- end ----

    // ---- editing and navigation commands ----
    // The find bar and the font size (app_find.cpp).
    void cmd_find(bool open);
    void cmd_replace(bool all);
    // One search of the find text; true when it found a match. from_caret
    // is false while the text is typed, so the match may stay where it is.
    bool find_step(Seek way, SeekFrom from);
    void cmd_font(double step);
    // Go to, the raw-image prompts and the program arguments (app_goto.cpp).
    void cmd_goto();
    // An address, register or symbol, else a file offset, else a search.
    bool goto_in_binary(Doc* d, const std::string& text);
    void cmd_args();
    void set_raw_bits(int bits);            // the current binary image
    void set_raw_bits(uint64_t doc, int bits); // the image of that document
    void cmd_raw_base();
    void rebase_raw(Doc* d, uint64_t base);
    // Labels of the current source (app_labels.cpp).
    void cmd_goto_definition(const std::string& word, int line);
    void cmd_references(const std::string& word, int line);
    void cmd_rename(const std::string& word, int line);
    void rename_to(uint64_t doc, const std::string& old, const std::string& name, int line);
    // ---- end ----

    // Window, scale, theme and geometry (app_window.cpp).
    bool init_window();
    void shutdown_window();
    void update_scale();
    // The user's own choice of theme: saved, and it ends a theme the
    // command line gave for this run, which would otherwise hide it.
    void choose_theme(const std::string& name);
    void update_theme();
    void start_theme_query();
    // Takes the answer when it came; waits up to wait_ms for it.
    void poll_theme_query(int wait_ms = 0);
    SDL_Rect work_area(int x, int y, bool* found) const;
    void apply_geometry();
    void measure_frame();
    void keep_in_work_area();
    void remember_geometry();
    void set_parent_window_env();
    // Runs fn with the window as the parent of the file dialog it starts.
    void with_parent_window(const std::function<void()>& fn);
    bool write_screenshot();

    // Documents and tabs (app_docs.cpp).
    Doc* new_doc(DocKind kind);
    void activate(Doc* d);
    Doc* find_doc(const std::string& path, DocKind kind) const;
    void close_doc(Doc* d, bool confirmed);
    void remember_tabs();
    bool is_placeholder(const Doc* d) const { return d == m_blank_source.get() || d == m_blank_binary.get(); }
    Doc* shown_doc() const;
    std::string display_name(const Doc* d, bool for_tab) const;
    bool doc_modified(const Doc* d) const;

    // Opening files (app_open.cpp).
    void open_any(const std::string& path);
    bool load_source(const std::string& path);
    // Whether a failure or a changed file is put to the user, and whether
    // the binary gets a tab of its own or stays behind its source.
    enum class Report { ToUser, Silent };
    enum class Show { Tab, Hidden };
    bool load_binary(const std::string& path, Report report, Show show);
    void cmd_open_example();
    // Adds a file to the recent lists unless it is a work file.
    void add_recent(const std::string& path, bool bin);
    // A status text as it is; after a change of language it stays as it was.
    void status(const std::string& text, bool error);
    // A status text made again in the new language when the language changes.
    void status(std::function<std::string()> make, bool error);
    // The status of one translated text; its arguments are kept as values.
    template<typename... A>
    void status_tr(bool error, const std::string& key, const A&... args)
    {
        status([key, ... a = status_arg(args)] { return L10n::tr(key, a...); }, error);
    }
    static std::string status_arg(const char* s) { return s ? s : ""; }
    static std::string status_arg(const std::string& s) { return s; }
    static int status_arg(int n) { return n; }

    // Frame painting and the hit list (app_paint.cpp).
    void paint();
    void paint_all(cairo_t* cr, double W, double H);
    // The frame into the image surface (made or remade at the renderer's
    // size); false when the window has no area.
    bool paint_surface();
    // A frame where only the caret blinked (app_blink.cpp): painted whole
    // into the spare surface, and only the box that changed is uploaded
    // and, when the renderer still holds the last frame, drawn.
    void paint_blink();
    bool back_buffer_holds(const SDL_Rect& r, cairo_surface_t* shown);
    void paint_tooltip(cairo_t* cr, double W, double H);
    bool tip_target_under_pointer() const;
    void hit(double x, double y, double w, double h, const std::string& id, int n, const std::string& tip);
    void button(cairo_t* cr, double x, double y, double w, double h, const std::string& label, const std::string& id,
                gfx::Usable usable, gfx::Emphasis emphasis, const gfx::Icon* icon, const std::string& tip, int n = 0);
    double chip(cairo_t* cr, double x, double y, const std::string& label, gfx::Chosen chosen, const std::string& id,
                int n, gfx::Changed changed, const std::string& tip);

    // Bars and tabs (app_bars.cpp).
    void paint_menubar(cairo_t* cr, double W);
    void paint_toolbar(cairo_t* cr, double y, double W);
    void paint_tabs(cairo_t* cr, double x, double y, double w);
    double paint_find(cairo_t* cr, double x, double y, double w);
    void paint_status(cairo_t* cr, double y, double W);
    std::string status_right(); // the caret or byte place, the format and the libraries
    std::string format_text();
    void poll_format();

    Settings m_settings;
    bool m_dirty = true;
    bool m_quit = false;
    CaretState m_caret;
    Uint32 m_save_at = 0;
    uint64_t m_probe_gen = 0; // tool versions seen; a new answer repaints

    WindowState m_window;
    Palette m_pal;
    int m_exit = 0;

    // A whole frame is painted again this long after the window manager last
    // moved, sized, showed or exposed the window.
    static constexpr Uint32 kSettleMs = 120;
    Uint32 m_start = 0;

    std::vector<std::unique_ptr<Doc>> m_docs;
    std::unique_ptr<Doc> m_blank_source;
    std::unique_ptr<Doc> m_blank_binary;
    Doc* m_source = nullptr;
    Doc* m_binary = nullptr;
    Doc* m_debug_source = nullptr;
    Doc* m_debug_binary = nullptr;
    dbg::Process m_proc;
    Console m_con{ this };
    // Instructions a long console unassembly lists per loop turn (some ms).
    static constexpr size_t kConsoleSlice = 10000;
    // Remembered tabs that this run did not open (a start with files keeps
    // them for the next start).
    std::vector<std::string> m_kept_tabs;
    int m_kept_active = 0;

    Focus m_focus = Focus::Editor;
    FindBar m_findbar;
    Modal m_modal = Modal::None;

    StatusLine m_status_line;

    std::vector<Hit> m_hits;
    Drag m_drag = Drag::None;
    LayoutState m_layout;
    TabStrip m_tabs;
    StatusFormat m_fmt;

    // ---- prompts, dialogs, files and recovery ----
public:
    using DlgButton = ::DlgButton;

private:
    using Then = std::function<void()>;

    // Dialogs, status line, messages pane and clipboard (app_prompt.cpp).
    void show_message(const std::string& title, const std::string& text);
    void show_prompt(const std::string& title, const std::string& label, const std::string& initial,
                     std::function<void(const std::string&)> ok,
                     std::function<std::string(const std::string&)> check = nullptr);
    void show_confirm(const std::string& title, const std::string& text, std::vector<DlgButton> buttons);
    void open_dialog(PendingDlg p);
    void next_dialog();
    void msg(const std::string& text, int kind, int line);
    void copy(const std::string& text);
    // Keys, typed text and clicks while a dialog is open; true when used.
    bool dialog_key(const SDL_Keysym& k);
    bool dialog_text(const char* utf8);
    bool dialog_click(const Hit& h, double x);
    void run_button(size_t n);
    void prompt_ok();

    // Modal frame, generic dialogs and welcome page (app_dialogs.cpp).
    void paint_raised_box(cairo_t* cr, double x, double y, double w, double h, double radius, double dx,
                          double dy, double shadow_alpha);
    void paint_check_box(cairo_t* cr, double x, double y, bool on);
    void end_scrolled_body(cairo_t* cr, double x, double w, double top, double bottom, size_t first_hit,
                           double scroll, double content, double view);
    void paint_modal(cairo_t* cr, double W, double H);
    void paint_welcome(cairo_t* cr, double x, double y, double w, double h);
    void paint_about(cairo_t* cr, double x, double y, double w, double h);

    // New, open and save (app_files.cpp).
    void cmd_new();
    void cmd_open();
    void cmd_open_binary();
    void cmd_save(Then then);
    // Writes a source to its own path and runs `then` once it is clean.
    void save_in_place(Doc* d, const Then& then);
    // A binary written to a chosen name (Save As), which it then shows.
    void save_binary_to(Doc* d, const std::string& path);
    // The one check every save path makes before it writes (Save, Save As,
    // the binary view's save, the console's w, a build's save): whether the
    // file at `path` (empty: the document's own) was changed or replaced on
    // disk since this window read or wrote it, by the stamp the document
    // that shows it keeps. Then the one question: overwrite (with
    // `overwrite`, else the document's own save), reload, or cancel.
    bool changed_on_disk(const Doc* d, const std::string& path = {}) const;
    void ask_changed(Doc* d, Then then, const std::string& path = {}, Then overwrite = nullptr);
    // After a document was written to `path`: its stamp, and the line ends
    // made one style said.
    void written(Doc* d, const std::string& path);
    void reload_source(Doc* d);
    void cmd_save_as(Then then);
    // Into the file it came from or one the user names; a write over the
    // file asks first unless the user already agreed.
    enum class SaveTo { Same, Named };
    enum class Overwrite { Ask, Agreed };
    void cmd_save_binary(SaveTo to, Overwrite overwrite);
    // The status line names the file, or where it went (a chosen path).
    enum class Shown : int { Name, Folder };
    void saved(const std::string& path, Shown shown = Shown::Name);
    void poll_file_dialog();
    void confirm_discard(Then then);
    // A file command while a file dialog or its path prompt is pending is
    // refused: its answer belongs to the command that asked.
    bool file_busy();
    void start_file_dialog(FileOp op, bool ok);
    void chosen_path(FileOp op, const std::string& path);
    void path_prompt(FileOp op);
    // Refuses what cannot be opened without blocking or flooding memory
    // (a FIFO, a device, a huge file), with a message; true when refused.
    bool refuse_open(const std::string& path);
    // Asks before a document with unsaved changes closes.
    void ask_close(Doc* d);
    // The unsaved-changes question: Save (then `next` once it is clean),
    // Discard (`discard`), Cancel (nothing).
    void ask_unsaved(Doc* d, Then next, Then discard);
    std::string unsaved_name(const Doc* d) const;
    // Asks before a binary with unsaved byte edits is read again; true when
    // the question was put (the reload then waits for its answer).
    bool ask_reload(Doc* d);
    Doc* doc_by_id(uint64_t id) const;
    void save_source_to(Doc* d, const std::string& path);

    // Autosave, recovery and per-file state (app_recover.cpp).
    void autosave_tick();
    // Takes the recovery writer's answers when it is done (or waits for it).
    void finish_autosave(bool wait);
    void restore_recovered();
    std::string recovery_name(const Doc* d) const;
    void store_file_state(Doc* d);
    void apply_file_state(Doc* d);
    void store_all_file_state();
    // Says a failed write once per run in the status line.
    void write_failed(bool& said, const char* key, const std::string& path, const std::string& why = {});

    DialogState m_dlg;
    FileState m_files;
    RecoveryState m_recover;
    bool m_settings_fail_said = false;
    // ---- end ----

    // ---- build, run and debug ----
    friend struct AppDebugProbe; // the debugging tests' view of the inside

    // One row source of the scrolling line lists: rows are asked for by
    // index, so a long list is never copied to paint the rows that show.
    struct PaneLines {
        size_t count = 0;
        std::function<const std::string&(size_t)> text;
        std::function<int(size_t)> kind;
        std::function<const std::vector<Console::Span>*(size_t)> spans; // null: plain pane
        bool wrap = false;
    };

    // Build command and marks (app_build.cpp).
    void cmd_build(std::function<void()> then);
    void poll_build();
    void finish_build(BuildJob& job);
    void apply_build_marks();
    void apply_build_marks(Doc* d);
    bool build_is_current() const;
    std::string target_path(bool* from_source) const;
    int line_of_addr(uint64_t addr) const;
    bool addr_of_line(int line, uint64_t* addr) const;
    std::string untitled_source(const Doc* d);
    files::Written write_source(Doc* d, const std::string& path);
    void build_msg(const std::string& text, int kind, int line);
    bool building() const { return m_build.job != nullptr; }

    // Running, stopping and stepping (app_run.cpp).
    void start_program(bool trace);
    void start_step(bool trace);
    void cmd_run();
    void cmd_debug();
    void switch_debug_to_current();
    void cmd_stop();
    using Step = RunState::Step;
    void cmd_step(Step kind);
    void do_step(Step kind);
    void cmd_run_to_cursor();
    // Whether these commands would act now; menus and the toolbar enable
    // their controls by them, so a control never sits enabled and idle.
    bool run_acts() const;
    bool debug_acts();
    bool step_acts() const;
    // Runs the program to a row of the binary view showing it (F4 there, or
    // the row's "Run to here"); false when the view is not the program's.
    bool run_to_bin_row(Doc& d, uint64_t row_addr);
    void cmd_toggle_bp();
    // A breakpoint asked for on `line` of the source d lands on the first
    // line from there whose code the processor runs; -1 when there is none,
    // and `line` itself while d has no current build to tell.
    int breakpoint_line(const Doc* d, int line) const;
    // Toggles the breakpoint of a source line as F9 and the gutter do.
    void toggle_source_bp(Doc* d, int line);
    // After a build: breakpoints on lines without code move to the next
    // line with code, or go when none follows.
    void settle_breakpoints(Doc* d);
    static bool runnable_code(const BinImage& img);
    void sync_bps();
    void poll_process();
    void on_stopped(const dbg::Event& e);
    void on_exited(const dbg::Event& e);
    // One event of the debugger to the window (app_console.cpp). Before a
    // stop is shown, what the program wrote until it stopped is.
    void on_event(const dbg::Event& e);
    void focus_from_program_input();
    bool in_outermost_frame();
    void add_output(const std::string& bytes);
    // Text the panes can lay out: invalid UTF-8 and control bytes as \xNN.
    static std::string printable(const std::string& s);
    void prog_line(const std::string& text, int kind);
    bool stepping() const { return m_run.stepping_line || m_run.steps_left > 0; }
    Doc* target_src() const;
    Doc* target_bin() const;
    uint64_t to_file(uint64_t run_addr) const;
    uint64_t to_run(uint64_t file_addr) const;
    void arm_step() { stepfx::arm_step(m_run.fx, m_proc); }
    void record_effect() { stepfx::record_effect(m_run.fx, m_proc, line_of_addr(m_run.fx.arm_pc), pointee()); }
    void snapshot_regs() { stepfx::snapshot_regs(m_run.snap, m_proc, pointee()); }
    void snapshot_memory() { stepfx::snapshot_memory(m_run.snap, m_proc); }
    stepfx::Pointee pointee();
    // Input of the debugging commands and panes (app_run_input.cpp); each
    // answers whether it took the event.
    bool debug_wheel(const Hit& h, double dy);
    int debug_wait_ms(int normal) const;
    // What ended a wait of the loop: a window event (put in *e), news of
    // the running program (its output or its end), or the time given.
    enum class Woke { Window, Program, Time };
    Woke wait_event(SDL_Event* e, int ms);
    void prepare_script_target();
    void settle_script_step();
    // The next slice of a long console listing, once per loop turn.
    void console_tick();
    void debug_tick()
    {
        poll_build();
        poll_attach();
        poll_process();
    }

    // Bottom pane (app_bottom.cpp).
    void paint_bottom(cairo_t* cr, double x, double y, double w, double h);
    void paint_lines(cairo_t* cr, double x, double y, double w, double h, const PaneLines& lines, int& top,
                     bool& follow, const std::string& id);

    BuildState m_build;
    RunState m_run;
    BottomState m_bottom;
    // ---- end ----
    // ---- binary documents ----
    using BinAsk = ::BinAsk;
    // Binary documents in the window (app_binary.cpp, app_binary_input.cpp).
    void wire_binary(Doc* d);
    // The source's end-of-line notes: operand values at the pc, step effects.
    void wire_source(Doc* d);
    // Which binary view shows the live process (null: none).
    void set_live_target(Doc* d);
    void paint_binary(cairo_t* cr, Doc* d, double x, double y, double w, double h);
    void paint_bin_bar(cairo_t* cr, double x, double y, double w);
    double paint_bin_ask(cairo_t* cr, double x, double y, double w);
    bool bin_shown() const { return m_settings.main_tab == MainTab::Binary && !is_placeholder(m_binary); }
    bool bin_key(const SDL_Keysym& k);
    bool bin_text(const char* utf8);
    bool bin_mouse_down(const Hit& h, double x, double y, int button, int clicks);
    bool bin_mouse_move(double x, double y);
    bool bin_mouse_up();
    bool bin_wheel(double x, double y, double dy);
    std::string bin_tip(const Hit& h, double x, double y) const;
    void bin_ask(BinAsk kind, const std::string& text);
    void bin_answer(bool ok);
    void bin_open_find();
    // The find field changed or asked for the next hit: a search in slices.
    void bin_find(Seek way, SeekFrom from);
    // Writes a binary's edits to its own path, then runs `then`; without
    // edits only `then` runs. A file changed on disk is asked about first
    // (OnDisk::Ask).
    enum class OnDisk : int { Ask, Overwrite };
    bool save_binary_in_place(Doc* d, const Then& then, OnDisk on_disk);
    // One loop turn's share of binary work; true while some is pending.
    bool poll_binary();
    bool binary_busy() const
    {
        return m_bin.search != 0 || m_dis != nullptr
               || std::any_of(m_docs.begin(), m_docs.end(), [](const auto& d) { return d->bv.edit_pending(); });
    }
    // "Disassemble to source" (app_disjob.cpp).
    void cmd_disassemble();
    void poll_disassemble();
    void end_disassemble();

    BinBarState m_bin;
    std::unique_ptr<DisJob> m_dis;
    // ---- end ----
    // ---- about, number converter, link options ----
    // The About dialog's component table and the licence viewer
    // (app_about.cpp), the number converter (app_convert.cpp) and the link
    // options dialog (app_link.cpp).
    friend struct AboutProbe; // their tests
    double paint_components(cairo_t* cr, double x, double y, double w);
    void paint_license(cairo_t* cr, double x, double y, double w, double h);
    static std::string snap_sources_path();
    void show_license(int comp);
    bool license_key(const SDL_Keysym& k);
    void license_wheel(double dy);
    // Clicks on the hits of these dialogs; false when the hit is not theirs.
    bool about_click(const Hit& h);
    bool conv_click(const Hit& h);
    bool link_click(const Hit& h, double x);
    // Opens a web or mail link with the desktop's opener.
    void open_link(const std::string& url);
    // The maker's web page, or a "mailto:" link to its support address.
    static std::string about_address(bool mail);
    // The build number, with the Snap revision when it looks like one.
    static std::string about_build();
    void paint_converter(cairo_t* cr, double x, double y, double w, double h);
    bool conv_key(const SDL_Keysym& k);
    const tc::LinkOpts& link_opts(const Doc* d) const;
    void set_link_opts(Doc* d, const tc::LinkOpts& o);
    void link_apply();
    bool link_key(const SDL_Keysym& k);
    void paint_link(cairo_t* cr, double x, double y, double w, double h);
    // The source's output format for the link dialog, detected once per
    // text generation.
    tc::Format link_format();

    AboutState m_about;
    LinkState m_link;
    // ---- end ----
    // ---- side panel and watches ----
    // Painting (app_panel_paint.cpp) and clicks, wheel and the per-stop
    // values (app_panel.cpp), watches and value texts (app_watch.cpp).
    void paint_right(cairo_t* cr, double x, double y, double w, double h);
    // The panel's sections, each under its foldable title, drawn down from
    // the pen's cursor.
    struct PanelPen;
    void panel_title(PanelPen& p, int index, const std::string& text);
    void panel_end_fold(PanelPen& p);
    void panel_close_button(PanelPen& p, double bx, double row, const std::string& id, int n, const std::string& tip);
    void panel_registers(PanelPen& p);
    int panel_width_chips(PanelPen& p, const std::string& reg_title);
    void panel_flags(PanelPen& p);
    void panel_start(PanelPen& p);
    void panel_variables(PanelPen& p);
    void panel_stack(PanelPen& p);
    void panel_breakpoints(PanelPen& p);
    void panel_watches(PanelPen& p);
    void panel_labels(PanelPen& p);
    // The front end calls this at every stop it shows: registers, memory,
    // variables, used registers, pointees and watches are taken once here,
    // so painting never reads the program.
    void panel_on_stop(bool take_snapshots = true);
    // A new start forgets the values of the last run.
    void panel_reset();
    // A press on one of the panel's hits; false when the hit is not the panel's.
    bool panel_click(const Hit& h);
    // Prompts and jumps of the panel (app_panel_edit.cpp): "var", "stack",
    // "bp_go" lead into the binary view, "reg" asks for a new value.
    bool panel_value_click(const Hit& h);
    void panel_goto(uint64_t run_addr);
    void reg_edit(const std::string& name);
    void cmd_watch_add();
    // The wheel over the panel; false when it was not over it.
    bool panel_wheel(double x, double y, double dy);
    bool panel_live() const;
    // What is wrong with a watch expression or a register value, in the
    // user's language; "" when it can be read. Names are checked against
    // the program's symbols when a program is loaded.
    std::string expr_problem(const std::string& expr, bool memory);
    Doc* panel_image_doc() const;
    bool watch_eval(const std::string& expr, uint64_t* value, uint64_t* addr, int* size, std::string* err);
    void snapshot_watches();
    // The hardware watchpoints the stopping watches ask for (at most four).
    // `index`, when given, receives the watch list's index of each one.
    std::vector<dbg::Process::Watch> watch_points(std::vector<int>* index = nullptr);
    // Cycles the mode of watch i; an empty text when it changed, else the error.
    std::function<std::string()> watch_cycle(int i);
    uint64_t operand_address(const dis::Operand& op);
    bool operand_value(const dis::Operand& op, uint64_t* value, uint64_t* addr);
    std::string operand_values(uint64_t addr);
    std::string pointee(uint64_t v);
    std::string flag_tip(const std::string& abbr, int now, int prev, bool clickable);
    std::string reg_tip(const std::string& name, uint64_t v);
    std::string symbol_tip(const std::string& name);

    PanelState m_panel;
    // ---- end ----
    // ---- attaching ----
    // Attaching to a running program from the window (app_attach.cpp).
    void cmd_attach();
    void attach_entered(const std::string& text);
    bool attach_pending() const;
    // One loop turn's look at an attach that waits for its stop.
    void poll_attach();
    void reset_session_views();
    void attached(Doc* d);
    void attach_refused(const attach::Result& r);

    AttachState m_attach;
    // ---- settings, language, sandbox hints and links ----
    friend struct SetProbe; // the tests of these dialogs
    // The Settings dialog (app_settings.cpp, app_settings_paint.cpp).
    void settings_opened();
    // Takes the background probes' answers for the found tools.
    void settings_take_answers();
    bool settings_key(const SDL_Keysym& k);
    bool settings_text(const char* utf8);
    bool settings_click(const Hit& h, double x);
    void settings_wheel(double dy);
    void settings_picked(int field, const std::string& path);
    std::string tools_install_command() const;
    void paint_settings(cairo_t* cr, double x, double y, double w, double h);
    void paint_path_field(cairo_t* cr, int i, double fx, double fy, double fw);
    double paint_tool_row(cairo_t* cr, int i, double cx, double ry, double cw);

    SettingsState m_set;

    // The Language dialog (app_language.cpp).
    void lang_opened();
    bool lang_key(const SDL_Keysym& k);
    bool lang_text(const char* utf8);
    bool lang_click(const Hit& h);
    void lang_escape();
    void lang_wheel(double dy);
    void pick_language(int i);
    void paint_language(cairo_t* cr, double x, double y, double w, double h);

    LanguageState m_lang;

    // Sandbox hints and links (app_links.cpp).
    void show_snap_hint(const std::string& text, const std::string& command, bool website);
    bool snap_file_hint(const std::string& path);
    // Opens a web or mail link with the desktop's opener; when nothing can
    // open it, a dialog shows it for copying. True when an opener started.
    bool open_url(const char* url);
    void show_url_to_copy(const std::string& url);
    // Links whose opener ended in failure since the last turn.
    void poll_links();
    // ---- end ----
};
