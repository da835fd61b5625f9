// Opening files into documents: sources and binaries by their content and
// name, and the example program for a start with nothing to open.
#include "app/app.h"
#include "x86/image_load.h"

#include "base/l10n.h"
#include "base/logger.h"
#include "base/paths.h"
#include "elf/elf_read.h"
#include "proc/workdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// The example program, line by line; the German text differs only in its
// comments and its greeting.
const char* const kExample[] = {
    "; Hello world - a Linux program in x86-64 assembler (NASM)",
    ";",
    "; F7 builds, Ctrl+F5 runs, F5 starts the debugger,",
    "; F10/F11 step through it, F9 sets a breakpoint.",
    "",
    "section .data",
    "msg     db  \"Hello, world!\", 10",
    "len     equ $ - msg",
    "",
    "section .text",
    "global _start",
    "",
    "_start:",
    "    mov     eax, 1          ; write",
    "    mov     edi, 1          ; stdout",
    "    lea     rsi, [rel msg]  ; text",
    "    mov     edx, len        ; length",
    "    syscall",
    "",
    "    mov     ecx, 5          ; a small loop",
    ".loop:",
    "    dec     ecx",
    "    jnz     .loop",
    "",
    "    mov     eax, 60         ; exit",
    "    xor     edi, edi        ; exit code 0",
    "    syscall",
};

// Each pair replaces the line of kExample at that index, so every index must stay below that
// array's line count.
const std::pair<int, const char*> kExampleGerman[] = {
    { 0, "; Hallo Welt - ein Linux-Programm in x86-64-Assembler (NASM)" },
    { 2, "; F7 baut, Strg+F5 startet, F5 startet im Debugger," },
    { 3, "; F10/F11 gehen Schritt f\xC3\xBCr Schritt, F9 setzt einen Haltepunkt." },
    { 6, "msg     db  \"Hallo, Welt!\", 10" },
    { 15, "    lea     rsi, [rel msg]  ; Text" },
    { 16, "    mov     edx, len        ; L\xC3\xA4nge" },
    { 19, "    mov     ecx, 5          ; eine kleine Schleife" },
    { 25, "    xor     edi, edi        ; R\xC3\xBC" "ckgabewert 0" },
};

std::string example_text(bool german)
{
    // Copies the English lines, swaps in the German ones, and ends every line, the last included,
    // with a newline.
    std::vector<std::string> lines(std::begin(kExample), std::end(kExample));
    if (german)
        for (const auto& [at, text] : kExampleGerman)
            lines[size_t(at)] = text;
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

bool ends_with(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    // True only when the tail fits and matches the end; for example, "a.exe" ends with ".exe".
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Binary by its first bytes: an ELF or DOS header, or any zero byte.
bool looks_binary(const std::string& path)
{
    // Looks at no more than the first 4096 bytes. A file that cannot be opened or is empty is not
    // binary, so it is opened as a source.
    uint64_t size = 0;
    int fd = files::open_read(path, &size);
    if (fd < 0)
        return false;
    unsigned char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0)
        return false;
    // A single byte is binary only if it is zero.
    if (n == 1)
        return buf[0] == 0;
    if (elf::magic(buf, size_t(n), elf::Match::FirstTwo) != elf::Magic::None)
        return true;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 0)
            return true;
    return false;
}

} // namespace

std::string tidy_path(const std::string& path)
{
    // The folder resolved (no "..", ".", doubled slashes or folder links),
    // the file's own name kept: a link opened as a link stays one.
    std::string dir = textutil::folder_name(path, textutil::BareName::Dot);
    std::string name = base_name(path);
    // An empty name, "." or ".." leaves the path as given, and so does a folder realpath cannot
    // resolve.
    if (name.empty() || name == "." || name == "..")
        return path;
    char* real = realpath(dir.c_str(), nullptr);
    if (!real)
        return path;
    std::string out = real;
    free(real);
    // The root folder becomes an empty prefix so the result has one slash. For example, "/./a"
    // gives "/a".
    return (out == "/" ? "" : out) + "/" + name;
}

bool is_work_file(const std::string& path)
{
    // With no work folder, or one of ".", nothing counts as a work file.
    std::string work = tc::temp_dir();
    if (work.empty() || work == ".")
        return false;
    // Every run's folder lies in one per-user folder; a recent list may
    // still hold a path of an earlier run.
    if (base_name(work).rfind("run-", 0) == 0)
        work = textutil::folder_name(work, textutil::BareName::Empty);
    // The path must continue with a slash after the folder. With folder "/tmp/t", "/tmp/t/a.asm"
    // matches and "/tmp/tx/a.asm" does not.
    return path.size() > work.size() && path.compare(0, work.size(), work) == 0 && path[work.size()] == '/';
}

void App::add_recent(const std::string& path, bool bin)
{
    if (!is_work_file(path))
        m_settings.add_recent(path, bin);
}

void App::status(const std::string& text, bool error)
{
    // A plain text replaces any function that could make the line again.
    m_status_line.again = nullptr;
    m_status_line.text = text;
    m_status_line.error = error;
    if (error)
        logger::warn(text);
    m_dirty = true;
}

void App::status(std::function<std::string()> make, bool error)
{
    // status clears again first, so make is stored only after that call.
    status(make(), error);
    m_status_line.again = std::move(make);
}

void App::open_any(const std::string& path)
{
    if (refuse_open(path))
        return;
    // The name test needs at least five characters, so a bare ".exe" is sniffed by content
    // instead. Any other name is decided by looks_binary.
    bool by_name = path.size() >= 5 && (ends_with(path, ".com") || ends_with(path, ".bin") || ends_with(path, ".exe"));
    if (by_name || looks_binary(path))
        load_binary(path, Report::ToUser, Show::Tab);
    else
        load_source(path);
}

bool App::load_source(const std::string& given)
{
    const std::string path = tidy_path(given);
    // A source already open only comes to the front; it is not read again.
    if (Doc* d = find_doc(path, DocKind::Source)) {
        activate(d);
        return true;
    }
    if (refuse_open(path))
        return false;
    // Taken before the read: a change meanwhile is asked about at the save.
    files::Stamp stamp = files::stamp_of(path);
    std::string text;
    if (!files::read_blocks(path, [&](std::string_view block) { text += block; }, nullptr)) {
        if (!snap_file_hint(path))
            show_message(L10n::tr("dlg.error"), L10n::tr("file.open_failed", path));
        return false;
    }
    Doc* d = m_source;
    // An untitled, unmodified source shown in front takes the file instead of a new tab being
    // added.
    bool reuse = !is_placeholder(d) && d->path.empty() && !d->ed.modified() && m_settings.main_tab == MainTab::Source;
    if (!reuse)
        d = new_doc(DocKind::Source);
    d->ed.set_text(text);
    d->path = path;
    d->disk = stamp;
    // The new text has not been built, so the build state is reset.
    d->have_build = false;
    d->build_gen = -1;
    apply_file_state(d);
    m_settings.source = path;
    add_recent(path, false);
    activate(d);
    status_tr(false, "file.opened", base_name(path));
    return true;
}

bool App::load_binary(const std::string& given, Report report, Show show)
{
    const bool quiet = report == Report::Silent;
    const bool hidden = show == Show::Hidden;
    const std::string path = tidy_path(given);
    if (refuse_open(path))
        return false;
    Doc* d = find_doc(path, DocKind::Binary);
    // An open image with unsaved changes is not reloaded when ask_reload returns true. A silent
    // load never asks.
    if (d && d->img.m_dirty && !quiet && ask_reload(d))
        return false;
    bool fresh = d == nullptr;
    // Reloading the binary under the debugger stops its program first.
    if (!fresh && d == m_debug_binary && m_proc.alive())
        cmd_stop();
    if (fresh)
        d = new_doc(DocKind::Binary);
    // A raw image read again keeps the view its breakpoints were set in.
    bool keep_view = !fresh && d->img.m_kind == BinImage::Raw;
    // A raw image read again keeps its bits and base. A new raw image takes the bits from settings
    // and base 0.
    int bits = keep_view ? d->img.m_bits : m_settings.raw_bits;
    uint64_t base = keep_view ? d->img.m_base : 0;
    std::string err;
    // Taken first: a change made while the file is read still counts.
    files::Stamp stamp = files::stamp_of(path);
    if (!dis::load_image(d->img, path, &err)) {
        // A document made just for this load is closed again when loading fails.
        if (fresh)
            close_doc(d, true);
        if (!quiet && !snap_file_hint(path))
            show_message(L10n::tr("dlg.error"), err == "size" ? L10n::tr("file.too_large", path, "256 MiB")
                                                              : L10n::tr("file.open_failed", path));
        return false;
    }
    d->disk = stamp;
    if (d->img.m_kind == BinImage::Raw)
        d->img.set_raw_view(bits, base);
    d->bv.image_changed();
    // A new document is hidden only when asked, and only a shown one gets its file state applied.
    // Reloading with Show::Tab unhides an existing document.
    if (fresh) {
        d->hidden = hidden;
        if (!hidden)
            apply_file_state(d);
    } else if (!hidden)
        d->hidden = false;
    m_binary = d;
    m_con.reset_positions();
    m_settings.binary = path;
    add_recent(path, true);
    // A silent load does not bring the document to the front, write a status line or start the
    // debugger; it records the tabs and repaints.
    if (quiet) {
        remember_tabs();
        m_dirty = true;
        return true;
    }
    activate(d);
    status_tr(false, "file.opened", base_name(path));
    // An opened program starts under the debugger, stopped at its entry.
    bool elf = d->img.m_kind == BinImage::Elf32 || d->img.m_kind == BinImage::Elf64;
    // The program starts stopped at its entry only for an executable ELF file with a nonzero
    // entry. Auto-debug must be on, no program already alive, and the package kind not "snap".
    if (elf && m_settings.auto_debug && d->img.m_entry != 0 && !m_proc.alive()
        && access(path.c_str(), X_OK) == 0 && std::string(paths::package_kind()) != "snap")
        start_program(true);
    return true;
}

void App::cmd_open_example()
{
    // Each call makes a new untitled document, in German when the interface language is "de".
    Doc* d = new_doc(DocKind::Source);
    d->ed.set_text(example_text(L10n::currentLanguage() == "de"));
    activate(d);
}
