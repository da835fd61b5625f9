/*
 * Splits one line of NASM-style assembly into coloured spans. scan walks the bytes left to right.
 * A ';' ends the line as a comment, and quotes, digits, '$' numbers and '%' tokens each become one
 * span. Identifier runs are looked up in the register and directive sets. Three locals (words,
 * labelled, prefixed) decide whether a bare word is a label, a mnemonic or a plain operand.
 * highlight and label_span are thin wrappers over scan, and in_comment_or_string reuses highlight
 * on a truncated line. Each keyword set is a function-local static built on its first call.
 */
#include "x86/syntax.h"

#include "base/textutil.h"

#include <algorithm>

namespace syntax {

namespace {

// Bytes 128 and above are never letters or digits here, whatever the locale, so UTF-8 text stays
// plain.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }

bool ident_char(unsigned char c)
{
    // '.', '$', '#', '@', '~' and '?' keep words such as ".done" or "x$1" in one span; because '$'
    // is here, scan treats '$' before it reaches the identifier path.
    return is_alnum(c) || c == '_' || c == '.' || c == '$' || c == '#' || c == '@' || c == '~'
        || c == '?';
}

// Letters, digits, underscores and full stops: the body of a number.
bool number_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '.'; }

// Lower-cases the half-open range [a, b); callers always pass b >= a.
std::string lower(const std::string& s, size_t a, size_t b) { return textutil::lower(s.substr(a, b - a)); }

// Words that modify an operand rather than start a data definition: a first
// word followed by one of them is an instruction ("jz short .done",
// "push strict dword 5"), not a label without a colon.
bool operand_modifier(const std::string& k)
{
    // All of these also appear in directive_names, so the colon-less label test in scan must
    // subtract them.
    static const std::set<std::string> words = {
        "byte", "word", "dword", "qword", "tword", "oword", "yword", "zword",
        "short", "near", "far", "strict", "rel", "abs", "seg", "wrt", "nosplit",
    };
    return words.count(k) != 0;
}

bool is_prefix(const std::string& k)
{
    // After one of these the next word is coloured as a mnemonic too: in "rep movsb" both words
    // are.
    return k == "rep" || k == "repe" || k == "repz" || k == "repne" || k == "repnz" || k == "lock";
}

size_t skip_number(const std::string& line, size_t i)
{
    // Returns the first index past the run, or i unchanged when no number byte follows.
    while (i < line.size() && number_char((unsigned char)line[i]))
        ++i;
    return i;
}

} // namespace

const std::set<std::string>& directive_names()
{
    // The size and modifier keywords are included, so "dword" in "mov dword [x], 1" is coloured as
    // a Directive.
    static const std::set<std::string> names = {
        "section", "segment", "global", "extern", "bits", "org", "align", "alignb",
        "db", "dw", "dd", "dq", "dt", "do", "dy", "dz",
        "resb", "resw", "resd", "resq", "rest", "reso", "resy", "resz",
        "times", "equ", "incbin", "default", "cpu", "struc", "endstruc", "istruc", "iend", "at",
        "use16", "use32", "use64", "absolute", "common", "static",
        "byte", "word", "dword", "qword", "tword", "oword", "yword", "zword",
        "far", "near", "short", "rel", "abs", "strict", "seg", "wrt", "nosplit",
    };
    return names;
}

const std::set<std::string>& register_names()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> s = {
            "al", "ah", "bl", "bh", "cl", "ch", "dl", "dh", "ax", "bx", "cx", "dx", "si", "di",
            "bp", "sp", "eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp", "rax", "rbx",
            "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "sil", "dil", "bpl", "spl", "cs", "ds",
            "es", "fs", "gs", "ss", "ip", "eip", "rip", "cr0", "cr2", "cr3", "cr4", "cr8",
            "dr0", "dr1", "dr2", "dr3", "dr6", "dr7",
        };
        // r8 to r15 with the suffixes "", d, w and b give 32 names, such as r8, r8d, r8w and r8b.
        for (int n = 8; n <= 15; ++n)
            for (const char* suffix : { "", "d", "w", "b" })
                s.insert("r" + std::to_string(n) + suffix);
        // xmm0 to xmm31, ymm0 to ymm31 and zmm0 to zmm31: 96 names.
        for (int n = 0; n <= 31; ++n)
            for (const char* family : { "xmm", "ymm", "zmm" })
                s.insert(family + std::to_string(n));
        // st0 to st7, mm0 to mm7 and k0 to k7: 24 names.
        for (int n = 0; n <= 7; ++n)
            for (const char* family : { "st", "mm", "k" })
                s.insert(family + std::to_string(n));
        return s;
    }();
    return names;
}

bool is_register(const std::string& w) { return register_names().count(w) != 0; }

const std::set<std::string>& preprocessor_names()
{
    // scan does not consult this set; it colours every '%' token as Macro.
    static const std::set<std::string> names = {
        "arg", "assign", "clear", "comment", "define", "defstr", "deftok", "depend",
        "elif", "elifdef", "elifempty", "elifenv", "elifid", "elifidn", "elifidni", "elifmacro",
        "elifn", "elifndef", "elifnum", "elifstr", "eliftoken", "else", "endcomment", "endif",
        "endmacro", "endrep", "error", "exitmacro", "exitrep", "fatal", "iassign", "idefine",
        "if", "ifctx", "ifdef", "ifempty", "ifenv", "ifid", "ifidn", "ifidni", "ifmacro",
        "ifn", "ifndef", "ifnum", "ifstr", "iftoken", "imacro", "include", "ixdefine", "line",
        "local", "macro", "pathsearch", "pop", "pragma", "push", "rep", "repl", "rmacro",
        "rotate", "stacksize", "strcat", "strlen", "substr", "undef", "unmacro", "use",
        "warning", "xdefine",
    };
    return names;
}

bool in_comment_or_string(const std::string& line, int col)
{
    // A negative column acts as 0 and one past the end acts as the line length; with col 0 no span
    // can start before col, so the result is false.
    col = std::clamp(col, 0, int(line.size()));
    // One byte that closes nothing stands for what is typed next: an open
    // string or a comment takes it in, a closed string ends before it.
    std::string head = line.substr(0, size_t(col)) + '\x01';
    // Asking only for bytes col..col+1 keeps just the spans that reach the appended byte. For "db
    // 'ab" at col 6 the head is "db 'ab" plus that byte; the unterminated string spans [3,7) and
    // covers col, so the result is true. For "db 'ab'" at col 7 the string ends at 7, which is not
    // past col, so the result is false.
    for (const Span& s : highlight(head, size_t(col), size_t(col) + 1))
        if ((s.kind == Kind::Comment || s.kind == Kind::String) && s.start < col && s.end > col)
            return true;
    return false;
}

namespace {

// The scan behind highlight; with first_word_only it ends once the first
// word or macro token has been classified. Only spans that reach into the
// bytes from..to are kept, and the scan ends at `to`.
std::vector<Span> scan(const std::string& line, bool first_word_only, size_t from = 0,
                       size_t to = std::string::npos)
{
    std::vector<Span> out;
    const size_t n = line.size();
    // Only the start of a token is bounded by end. Strings, words and comments still run on toward
    // n, so a span may reach past `to`.
    const size_t end = std::min(n, to);
    int words = 0;       // words since the line start or the last label
    bool labelled = false;
    bool prefixed = false;  // the last mnemonic was rep/lock and the like
    // Tokens before `from` are still scanned, because words and labelled depend on them. Only
    // their spans are dropped, and a span that starts earlier but reaches into the window is kept
    // whole.
    auto add = [&](size_t a, size_t b, Kind k) {
        if (b > from)
            out.push_back({ int(a), int(b), k });
    };

    size_t i = 0;
    while (i < end) {
        const unsigned char c = (unsigned char)line[i];
        // A comment always runs to the real line end, not to `to`.
        if (c == ';') {
            add(i, n, Kind::Comment);
            break;
        }
        // Only backtick strings honour backslash escapes. The j + 1 < n guard stops a trailing
        // backslash from stepping past the line. Strings and numbers do not count as words.
        if (c == '"' || c == '\'' || c == '`') {
            size_t j = i + 1;
            while (j < n && (unsigned char)line[j] != c) {
                if (c == '`' && line[j] == '\\' && j + 1 < n)
                    ++j;
                ++j;
            }
            // An unterminated string runs to the line end; a closed one includes its closing
            // quote, so "'ab'" spans [0,4).
            j = j < n ? j + 1 : n;
            add(i, j, Kind::String);
            i = j;
            continue;
        }
        // Letters, '_' and '.' are taken in, so "0FFh" and "1.5" are each one span; a sign is not
        // part of the number.
        if (is_digit(c)) {
            size_t j = skip_number(line, i + 1);
            add(i, j, Kind::Number);
            i = j;
            continue;
        }
        if (c == '$') {
            const unsigned char d = i + 1 < n ? (unsigned char)line[i + 1] : 0;
            // A lone '$', as in "$-msg", is a one-byte Number. A '$' followed by a letter falls
            // through to the identifier path as a whole word.
            if (!ident_char(d)) {
                add(i, i + 1, Kind::Number);
                ++i;
                continue;
            }
            // NASM reads "$0FF" as a number only because a digit follows;
            // "$face" and "$data" are identifiers written with the escape.
            if (is_digit(d)) {
                size_t j = skip_number(line, i + 1);
                add(i, j, Kind::Number);
                i = j;
                continue;
            }
        }
        // A following '%' is taken in, so "%%loop" is one span. The token counts as a word, so the
        // identifier after it is neither a label nor a mnemonic.
        if (c == '%') {
            size_t j = i + 1;
            while (j < n && (ident_char((unsigned char)line[j]) || line[j] == '%'))
                ++j;
            add(i, j, Kind::Macro);
            ++words;
            i = j;
            if (first_word_only)
                break;
            continue;
        }
        if (!ident_char(c)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && ident_char((unsigned char)line[j]))
            ++j;
        // Only the first word can be a colon label, and only once. The colon is included and words
        // is reset, so in "start: mov eax, 1" the span is [0,6) and "mov" becomes the mnemonic.
        if (j < n && line[j] == ':' && !labelled && words == 0) {
            add(i, j + 1, Kind::Label);
            labelled = true;
            words = 0;
            i = j + 1;
            if (first_word_only)
                break;
            continue;
        }
        const std::string key = lower(line, i, j);
        if (is_register(key)) {
            add(i, j, Kind::Register);
            ++words;
        } else if (directive_names().count(key)) {
            add(i, j, Kind::Directive);
            ++words;
        } else {
            bool label = false;
            // Colon-less label: the first word is a label when the next word is a directive other
            // than an operand modifier. So "msg db 1" and "x equ 5" give labels, while "jz short
            // .done" and a bare "ret" do not.
            if (!labelled && words == 0) {
                size_t k = j;
                while (k < n && (line[k] == ' ' || line[k] == '\t'))
                    ++k;
                size_t e = k;
                while (e < n && ident_char((unsigned char)line[e]))
                    ++e;
                if (e > k) {
                    const std::string next = lower(line, k, e);
                    label = directive_names().count(next) && !operand_modifier(next);
                }
            }
            if (label) {
                add(i, j, Kind::Label);
                labelled = true;
                words = 0;
            } else if (words == 0 || prefixed) {
                add(i, j, Kind::Mnemonic);
                prefixed = is_prefix(key);
                ++words;
            } else {
                // Operands and symbols stay plain but still count, so later words cannot become
                // labels.
                ++words;
            }
        }
        i = j;
        // With first_word_only the scan stops after the first identifier, whatever its kind;
        // leading strings and numbers do not stop it.
        if (first_word_only)
            break;
    }
    return out;
}

} // namespace

std::vector<Span> highlight(const std::string& line) { return scan(line, false); }

std::vector<Span> highlight(const std::string& line, size_t from, size_t to) { return scan(line, false, from, to); }

// Returns the first Label span, colon included ("loop: dec ecx" gives {0,5}). When there is none
// it returns a default Span: {0,0,Plain}.
Span label_span(const std::string& line)
{
    for (const Span& s : scan(line, true))
        if (s.kind == Kind::Label)
            return s;
    return {};
}

} // namespace syntax
