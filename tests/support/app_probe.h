/*
 * Gives tests direct access to the App's private state so they can drive it without the SDL main
 * loop. Tests can run commands, send synthetic keys, text and mouse events, paint frames with or
 * without a window, and read back hits, documents, dialogs, menus, panel data and status. Painting
 * fills m_hits, and click and hit lookups read that list, so hits describe the last frame painted.
 * The polling helpers loop with bounded waits and short sleeps. Returned references alias App
 * members and are valid only while the App lives and the member is not replaced.
 */
#pragma once
// The tests' view of the application object's inside. App names this
// struct its friend; nothing in the program uses it.
#include "app/app.h"

#include <array>

#include <unistd.h>

struct AppProbe {
    static Settings& settings(App& a) { return a.m_settings; }
    // Holds what the last paint recorded; click and paint_right repaint before they read it, but a
    // bare call does not.
    static const std::vector<Hit>& hits(App& a) { return a.m_hits; }
    // The hits of one id, in painting order.
    static std::vector<Hit> hits_of(App& a, const std::string& id)
    {
        // Returns a copy, so the result survives later repaints that rebuild m_hits; it is empty
        // when no hit has the id.
        std::vector<Hit> out;
        for (const Hit& h : a.m_hits)
            if (h.id == id)
                out.push_back(h);
        return out;
    }
    static const std::vector<std::unique_ptr<Doc>>& docs(App& a) { return a.m_docs; }
    static bool dirty(App& a) { return a.m_dirty; }
    static SDL_Window* window(App& a) { return a.m_window.win; }
    static SDL_Texture* texture(App& a) { return a.m_window.tex; }
    static cairo_surface_t* surface(App& a) { return a.m_window.surf; }
    static const Palette& palette(App& a) { return a.m_pal; }
    // Dereferences m_blank_source without a check, so the App must already have created that
    // document.
    static Doc& blank_source(App& a) { return *a.m_blank_source; }
    static Doc* front(App& a) { return a.shown_doc(); }
    // Asks about whichever document shown_doc returns, not about the active tab by index.
    static bool shows_placeholder(App& a) { return a.is_placeholder(a.shown_doc()); }
    static App::Modal modal(App& a) { return a.m_modal; }
    static int format_runs(App& a) { return a.m_fmt.runs; }
    static std::string format_text(App& a) { return a.format_text(); }

    static Doc* new_doc(App& a, DocKind kind) { return a.new_doc(kind); }
    static void activate(App& a, Doc* d) { a.activate(d); }
    static void close_doc(App& a, Doc* d, bool confirmed) { a.close_doc(d, confirmed); }
    static Doc* find_doc(App& a, const std::string& p, DocKind kind) { return a.find_doc(p, kind); }
    // Replaces the whole kept-tab list, taking ownership of the vector passed in.
    static void keep_tabs(App& a, std::vector<std::string> t) { a.m_kept_tabs = std::move(t); }
    static void show_modal(App& a, App::Modal m) { a.show_modal(m); }
    static void close_modal(App& a) { a.close_modal(); }
    static void text_input(App& a, const char* s) { a.text_input(s); }
    static void mouse_move(App& a, double x, double y) { a.mouse_move(x, y); }
    static void wheel(App& a, double x, double y, double dy) { a.wheel(x, y, dy); }
    static const Hit* hit_at(App& a, double x, double y) { return a.hit_at(x, y); }
    static bool init_window(App& a) { return a.init_window(); }
    static void shutdown_window(App& a) { a.shutdown_window(); }
    static void drop_texture(App& a)
    {
        // Setting the pointer to nullptr after destroying the texture means the App sees a missing
        // texture rather than a dangling one.
        SDL_DestroyTexture(a.m_window.tex);
        a.m_window.tex = nullptr;
    }
    static const std::string& parent_handle(App& a) { return a.m_window.parent_handle; }
    static void with_parent_window(App& a, const std::function<void()>& fn) { a.with_parent_window(fn); }
    static void run_script(App& a, const std::string& s) { a.run_script(s); }
    static const Console& console(App& a) { return a.m_con; }
    static void open_find(App& a)
    {
        // Opens the find bar and its replace row with the search text "mov", and moves focus to
        // it. This sets the fields directly instead of going through cmd_find.
        a.m_findbar.open = true;
        a.m_findbar.replace_open = true;
        a.m_findbar.text.set("mov");
        a.m_focus = App::Focus::Find;
    }
    static void cmd_quit(App& a) { a.cmd_quit(); }
    static bool quitting(App& a) { return a.m_quit; }
    static void key(App& a, SDL_Keycode sym, Uint16 mod = KMOD_NONE)
    {
        // The scancode is derived from the keycode, so handlers that read either field see the
        // same key. With the default mod, no modifier is held.
        SDL_Keysym k{};
        k.sym = sym;
        k.scancode = SDL_GetScancodeFromKey(sym);
        k.mod = mod;
        a.key_down(k);
    }
    static const std::string& status(App& a) { return a.m_status_line.text; }
    static void start_theme_query(App& a) { a.start_theme_query(); }
    static void poll_theme_query(App& a, int wait_ms) { a.poll_theme_query(wait_ms); }
    static bool theme_query_open(App& a) { return a.m_window.theme_query != nullptr; }
    // Sets the dark flag directly and calls update_theme, bypassing the theme query entirely.
    static void set_theme(App& a, bool system_dark) { a.m_window.system_dark = system_dark; a.update_theme(); }

    // One frame at the logical size W x H. Without a window it is painted
    // into the image surface only.
    static void paint(App& a, double W, double H)
    {
        // Only a windowless App takes W and H, at scale 1.0. With a window, the window's own size
        // and scale are kept and W and H are ignored, unlike paint_scaled.
        if (!a.m_window.win) {
            a.m_window.w = W;
            a.m_window.h = H;
            a.m_window.k = 1.0;
        }
        a.paint();
    }
    // ---- binary documents ----
    static bool load_binary(App& a, const std::string& path) { return a.load_binary(path, App::Report::ToUser, App::Show::Tab); }
    // Loads silently and keeps the document hidden, for tests that need a binary without a visible
    // tab.
    static bool load_binary_hidden(App& a, const std::string& path) { return a.load_binary(path, App::Report::Silent, App::Show::Hidden); }
    static Doc* binary(App& a) { return a.m_binary; }
    using BinAsk = App::BinAsk;
    static BinAsk bin_ask(App& a) { return a.m_bin.ask; }
    static bool poll_binary(App& a) { return a.poll_binary(); }
    // Loop turns until the assembler lines of every binary are assembled.
    static void finish_bin_edits(App& a)
    {
        // The wait is capped at 2000 turns of 5 ms, about ten seconds, across every open document.
        // The extra poll after the loop collects results that completed during the last turn.
        for (int i = 0; i < 2000 && std::any_of(a.m_docs.begin(), a.m_docs.end(), [](const auto& d) {
                            return d->bv.edit_pending();
                        }); ++i) {
            a.poll_binary();
            usleep(5000);
        }
        a.poll_binary();
    }
    static void cmd_disassemble(App& a) { a.cmd_disassemble(); }
    static bool disassembling(App& a) { return a.m_dis != nullptr; }
    // A non-zero m_bin.search counts as a search in progress.
    static bool searching(App& a) { return a.m_bin.search != 0; }
    static bool status_err(App& a) { return a.m_status_line.error; }
    static void show_find_for_binary(App& a)
    {
        // Opens the binary find bar and then empties its text, so a test starts from a blank
        // search field.
        a.bin_open_find();
        a.m_findbar.text.set("");
    }
    // ---- end ----

    // ---- side panel and watches
    static dbg::Process& proc(App& a) { return a.m_proc; }
    static void set_debugged(App& a, Doc* src, Doc* bin)
    {
        // Points both the debug pair and the current source and binary at the same documents.
        // Panel code then sees a debugged pair without any process having been started.
        a.m_debug_source = src;
        a.m_debug_binary = bin;
        a.m_source = src;
        a.m_binary = bin;
    }
    static void panel_on_stop(App& a) { a.panel_on_stop(); }
    static void paint_right(App& a, cairo_t* cr, double x, double y, double w, double h)
    {
        // Clears the hits first, so afterwards m_hits holds only what the right panel registered.
        a.m_hits.clear();
        a.paint_right(cr, x, y, w, h);
    }
    static bool panel_click(App& a, const Hit& h) { return a.panel_click(h); }
    static bool panel_wheel(App& a, double x, double y, double dy) { return a.panel_wheel(x, y, dy); }
    static const std::vector<uint64_t>& bp_addrs(App& a) { return a.m_panel.bp_addrs; }
    static const std::vector<std::string>& reg_hit_names(App& a) { return a.m_panel.reg_hit_names; }
    static const std::vector<uint64_t>& var_addrs(App& a) { return a.m_panel.var_addrs; }
    static double right_scroll(App& a) { return a.m_panel.scroll; }
    static double right_content(App& a) { return a.m_panel.content; }
    static double right_x(App& a) { return a.m_layout.right_x; }
    static bool watch_eval(App& a, const std::string& e, uint64_t* v, uint64_t* addr, int* size, std::string* err)
    {
        return a.watch_eval(e, v, addr, size, err);
    }
    static void snapshot_watches(App& a) { a.snapshot_watches(); }
    static std::string watch_value_text(App& a, size_t i) { return a.m_panel.watch_value_text(i); }
    static std::string watch_cycle(App& a, int i)
    {
        // App::watch_cycle returns a callable. The probe runs it and returns its text, or returns
        // an empty string when the callable is empty.
        std::function<std::string()> refused = a.watch_cycle(i);
        return refused ? refused() : std::string();
    }
    static std::vector<dbg::Process::Watch> watch_points(App& a) { return a.watch_points(); }
    static std::string operand_values(App& a, uint64_t addr) { return a.operand_values(addr); }
    static std::string pointee(App& a, uint64_t v) { return a.pointee(v); }
    static std::string flag_tip(App& a, const std::string& f, int now, int prev, bool click)
    {
        return a.flag_tip(f, now, prev, click);
    }
    static std::string reg_tip(App& a, const std::string& name, uint64_t v) { return a.reg_tip(name, v); }
    static std::string symbol_tip(App& a, const std::string& name) { return a.symbol_tip(name); }
    // Writes the window's image surface as it stands, so a test should paint a frame first.
    static bool write_png(App& a, const std::string& path, std::string* why) { return gfx::write_png(a.m_window.surf, path, why); }

    // ---- prompts, dialogs, files and recovery ----
    static const std::string& dlg_title(App& a) { return a.m_dlg.title; }
    static const std::string& dlg_text(App& a) { return a.m_dlg.text; }
    static const std::string& dlg_label(App& a) { return a.m_dlg.label; }
    static TextField& dlg_field(App& a) { return a.m_dlg.field; }
    static const std::string& dlg_error(App& a) { return a.m_dlg.error; }
    static std::vector<std::string> dlg_buttons(App& a)
    {
        // Marks the primary button with a trailing "*"; for example, primary Save and plain Cancel
        // give {"Save*", "Cancel"}.
        std::vector<std::string> out;
        for (const auto& b : a.m_dlg.buttons)
            out.push_back(b.label + (b.primary ? "*" : ""));
        return out;
    }
    static size_t dlg_queued(App& a) { return a.m_dlg.queue.size(); }
    static double& about_scroll(App& a) { return a.m_about.scroll; }
    static void show_message(App& a, const std::string& t, const std::string& x) { a.show_message(t, x); }
    static void show_prompt(App& a, const std::string& t, const std::string& l, const std::string& i,
                            std::function<void(const std::string&)> ok,
                            std::function<std::string(const std::string&)> check = nullptr)
    {
        a.show_prompt(t, l, i, std::move(ok), std::move(check));
    }
    static void show_confirm(App& a, const std::string& t, const std::string& x,
                             std::vector<std::pair<std::string, std::function<void()>>> buttons)
    {
        std::vector<App::DlgButton> b;
        // b.empty() is true only on the first push, so the first pair becomes the primary button;
        // for {"Yes","No"}, Yes is primary.
        for (auto& [label, act] : buttons)
            b.push_back(App::DlgButton{ label, act, b.empty() });
        a.show_confirm(t, x, std::move(b));
    }
    // Paints a frame and clicks the middle of the hit with this id and n;
    // false when the frame has no such hit.
    static bool click(App& a, const std::string& id, int n = 0, double W = 1280, double H = 800)
    {
        // Repaints at W x H (1280 x 800 by default) so the hits are current, and takes the first
        // hit whose id and n match. It then presses and releases the left button once at the hit's
        // centre; a hit at x 100 with width 40 is clicked at x 120.
        paint(a, W, H);
        for (const Hit& h : a.m_hits)
            if (h.id == id && h.n == n) {
                a.mouse_down(h.x + h.w / 2, h.y + h.h / 2, SDL_BUTTON_LEFT, 1);
                a.mouse_up(h.x + h.w / 2, h.y + h.h / 2);
                return true;
            }
        return false;
    }
    static void msg(App& a, const std::string& t, int kind, int line) { a.msg(t, kind, line); }
    static void copy(App& a, const std::string& t) { a.copy(t); }
    static const std::vector<std::pair<std::string, int>>& msgs(App& a) { return a.m_bottom.msgs; }
    static const std::vector<int>& msg_lines(App& a) { return a.m_bottom.msg_line_of; }
    static App::FileOp file_op(App& a) { return a.m_files.op; }
    // Ends a file operation's path prompt or dialog without an answer.
    static void cancel_file_op(App& a)
    {
        // Clears the operation before closing anything, then calls close_modal until no modal is
        // shown.
        a.m_files.op = App::FileOp::None;
        while (a.m_modal != App::Modal::None)
            a.close_modal();
    }
    static void cmd_new(App& a) { a.cmd_new(); }
    static void cmd_open(App& a) { a.cmd_open(); }
    static void cmd_open_binary(App& a) { a.cmd_open_binary(); }
    static void cmd_save(App& a, std::function<void()> then = nullptr) { a.cmd_save(std::move(then)); }
    static void cmd_save_as(App& a, std::function<void()> then = nullptr) { a.cmd_save_as(std::move(then)); }
    using SaveTo = App::SaveTo;
    using Overwrite = App::Overwrite;
    static void cmd_save_binary(App& a, SaveTo to, Overwrite overwrite) { a.cmd_save_binary(to, overwrite); }
    static void confirm_discard(App& a, std::function<void()> then) { a.confirm_discard(std::move(then)); }
    static void poll_file_dialog(App& a) { a.poll_file_dialog(); }
    static void open_any(App& a, const std::string& p) { a.open_any(p); }
    static Doc* source(App& a) { return a.m_source; }
    static bool debugging(App& a) { return a.m_proc.alive(); }
    // The next loop turn's autosave, as if two seconds had passed.
    static void autosave(App& a)
    {
        // Backdates the timer by 2001 ms, one past two seconds, so autosave_tick sees the interval
        // as elapsed; finish_autosave then runs straight after.
        a.m_recover.autosave_t = SDL_GetTicks() - 2001;
        a.autosave_tick();
        a.finish_autosave(true);
    }
    static void restore_recovered(App& a) { a.restore_recovered(); }
    static std::string recovery_name(App& a, const Doc* d) { return a.recovery_name(d); }
    static void store_file_state(App& a, Doc* d) { a.store_file_state(d); }
    static void apply_file_state(App& a, Doc* d) { a.apply_file_state(d); }
    static void store_all_file_state(App& a) { a.store_all_file_state(); }
    static void save_now(App& a) { a.save_now(); }
    static void open_start_documents(App& a, const std::vector<std::string>& f) { a.open_start_documents(f); }
    static void window_timers(App& a, Uint32 now) { a.window_timers(now); }
    // Handles the window's waiting events as the main loop does.
    static void pump(App& a)
    {
        SDL_Event e;
        // Drains every event already queued, feeding each through the same handle the main loop
        // uses; it returns at once when the queue is empty.
        while (SDL_PollEvent(&e))
            a.handle(e);
    }
    // ---- keys, text and mouse ----
    static void key_mod(App& a, SDL_Keycode sym, Uint16 mod) { key(a, sym, mod); }
    static void mouse_down(App& a, double x, double y, int button = SDL_BUTTON_LEFT, int clicks = 1)
    {
        a.mouse_down(x, y, button, clicks);
    }
    static void mouse_up(App& a, double x, double y) { a.mouse_up(x, y); }
    static void set_modal(App& a, App::Modal m) { a.m_modal = m; }
    // Installs menu rows directly, bypassing menu_items. The hover value of -1 matches no row
    // index.
    static void open_menu_rows(App& a, int menu, std::vector<App::MenuItem> rows)
    {
        a.m_menus.open = menu;
        a.m_menus.rows = std::move(rows);
        a.m_menus.hover = -1;
    }
    static int menu_hover(App& a) { return a.m_menus.hover; }
    static App::Focus& focus(App& a) { return a.m_focus; }
    static std::vector<std::string>& completion(App& a) { return a.m_complete.rows; }
    static int completion_sel(App& a) { return a.m_complete.sel; }
    static TextField& find_field(App& a) { return a.m_findbar.text; }
    static bool find_open(App& a) { return a.m_findbar.open; }
    static TextField& prog_in(App& a) { return a.m_bottom.prog_in; }
    static dbg::Process& process(App& a) { return a.m_proc; }
    // A writable reference, so a test can set or clear the debugged binary pointer.
    static Doc*& debugged_binary(App& a) { return a.m_debug_binary; }
    static const std::vector<std::pair<std::string, int>>& prog_lines(App& a) { return a.m_bottom.prog; }
    static const std::string& tip(App& a) { return a.m_pointer.tip; }
    static const std::string& hover(App& a) { return a.m_pointer.hover; }
    static void set_tip(App& a, const std::string& t) { a.m_pointer.tip = t; }
    using Cursor = App::Cursor;
    static Cursor cursor_kind(App& a) { return a.m_pointer.cursor_kind; }
    static App::Drag drag(App& a) { return a.m_drag; }
    static int menu(App& a) { return a.m_menus.open; }
    static void handle(App& a, const SDL_Event& e) { a.handle(e); }
    static bool building(App& a) { return a.building(); }
    // Starts a build with an empty argument; finish_build in the About probe waits for its report.
    static void cmd_build(App& a) { a.cmd_build({}); }
    static void debug_tick(App& a) { a.debug_tick(); }
    static void attach_refused(App& a, const attach::Result& r) { a.attach_refused(r); }
    // ---- end ----
    // ---- menus ----
    static const std::vector<App::MenuItem>& menu_list(App& a) { return a.m_menus.rows; }
    // Computed on each call rather than read from a stored field.
    static std::string status_right(App& a) { return a.status_right(); }
    static std::vector<App::MenuItem> menu_items(App& a, int n) { return a.menu_items(n); }
    static void open_menu(App& a, int n) { a.open_menu(n); }
    static void ed_context(App& a, double x, double y) { a.ed_context(x, y); }
    static void bin_context(App& a, double x, double y) { a.bin_context(x, y); }
    static void open_context(App& a, std::vector<App::MenuItem> rows, double x, double y)
    {
        a.open_context(std::move(rows), x, y);
    }
    static double menu_scroll(App& a) { return a.m_menus.scroll; }
    static bool replace_open(App& a) { return a.m_findbar.replace_open; }
    static TextField& converter_field(App& a) { return a.m_converter.field; }
    // The completion list as last painted: x, y, width, height.
    static std::array<double, 4> completion_box(App& a)
    {
        // These values are filled by painting the completion list, so they stay stale until the
        // list is painted again.
        return { a.m_complete.x, a.m_complete.y, a.m_complete.w, a.m_complete.h };
    }
    // ---- end ----
    // ---- editing and navigation commands ----
    static void cmd_find(App& a, bool open) { a.cmd_find(open); }
    static bool find_step(App& a, Seek way, SeekFrom from) { return a.find_step(way, from); }
    static void cmd_replace(App& a, bool all) { a.cmd_replace(all); }
    static TextField& replace_field(App& a) { return a.m_findbar.replace; }
    static void cmd_font(App& a, double step) { a.cmd_font(step); }
    static Uint32 save_at(App& a) { return a.m_save_at; }
    static void cmd_goto(App& a) { a.cmd_goto(); }
    static void cmd_goto_definition(App& a, const std::string& w, int line) { a.cmd_goto_definition(w, line); }
    static void cmd_references(App& a, const std::string& w, int line) { a.cmd_references(w, line); }
    static void cmd_rename(App& a, const std::string& w, int line) { a.cmd_rename(w, line); }
    static int msgs_top(App& a) { return a.m_bottom.msgs_top; }
    static void cmd_args(App& a) { a.cmd_args(); }
    static void set_raw_bits(App& a, int bits) { a.set_raw_bits(bits); }
    static void cmd_raw_base(App& a) { a.cmd_raw_base(); }
    static void set_status(App& a, const std::string& t, bool err)
    {
        a.m_status_line.text = t;
        a.m_status_line.error = err;
    }
    static void prompt_ok(App& a) { a.prompt_ok(); }
    // A source document with a path and text, in front.
    static Doc* add_source(App& a, const std::string& path, const std::string& text)
    {
        // Creates the document, sets its path and text, then activates it so it becomes the
        // document in front; the returned pointer is owned by the App's document list.
        Doc* d = a.new_doc(DocKind::Source);
        d->path = path;
        d->ed.set_text(text);
        a.activate(d);
        return d;
    }
    // ---- end ----
    // ---- attaching and the panel's prompts ----
    static void cmd_attach(App& a) { a.cmd_attach(); }
    static bool attach_pending(App& a) { return a.attach_pending(); }
    static MainTab main_tab(App& a) { return a.m_settings.main_tab; }
    static const std::vector<uint64_t>& watch_now(App& a) { return a.m_panel.watch_now; }
    static const std::vector<bool>& watch_ok_now(App& a) { return a.m_panel.watch_ok_now; }
    static void paint_blink(App& a) { a.paint_blink(); }
    static void set_caret_on(App& a, bool on) { a.m_caret.on = on; }
    // Points into the caret's own frame array, so it stays valid only as long as the App does.
    static const int* blink_frames(App& a) { return a.m_caret.frames; }
    static SDL_Rect blink_box(App& a) { return a.m_caret.box; }
    // A frame without a window at a device scale.
    static void paint_scaled(App& a, double W, double H, double k)
    {
        // Unlike paint, this always overwrites the size and scale, even when a window exists, so a
        // frame can be painted at a chosen device scale k.
        a.m_window.w = W;
        a.m_window.h = H;
        a.m_window.k = k;
        a.paint();
    }
    static SDL_Renderer* renderer(App& a) { return a.m_window.ren; }
    // ---- end ----
};
