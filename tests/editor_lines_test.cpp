// The editor's line store when memory runs out: every allocation of a load
// is made to fail in turn, and whatever the load had taken must be given
// back. This binary counts the allocations of the whole process, so it is
// one of its own.
#include "editor/editor_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

long g_live = 0;       // blocks from operator new not yet deleted
long g_fail_after = -1; // allocations still allowed before one fails; -1 is off

void* counted_new(size_t n)
{
    if (g_fail_after == 0)
        throw std::bad_alloc();
    if (g_fail_after > 0)
        --g_fail_after;
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    ++g_live;
    return p;
}

void counted_delete(void* p)
{
    if (!p)
        return;
    --g_live;
    std::free(p);
}

} // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }

TEST(EditorLines, ALoadThatRunsOutOfMemoryGivesEverythingBackAndKeepsTheText)
{
    // Two chunks and a bit, long lines (their own allocations) and CR LF
    // ends: every kind of allocation the load makes.
    std::string text;
    for (int i = 0; i < 2 * edlines::Lines::kChunk + 3; ++i)
        text += (i % 7 ? "mov eax, " + std::to_string(i) : std::string(40, 'x')) + (i % 2 ? "\r\n" : "\n");

    bool loaded = false;
    for (long fail_at = 0; !loaded; ++fail_at) {
        edlines::Lines lines;
        lines.assign("old\ntext");
        const long before = g_live;
        g_fail_after = fail_at;
        try {
            lines.assign(text);
            loaded = true;
        } catch (const std::bad_alloc&) {
        }
        g_fail_after = -1;
        if (loaded) {
            EXPECT_EQ(lines.size(), 2 * edlines::Lines::kChunk + 4);
            EXPECT_EQ(lines[1], "mov eax, 1");
            break;
        }
        ASSERT_EQ(g_live, before) << "allocation " << fail_at << " failed and the load kept memory";
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1], "text");
    }
    EXPECT_TRUE(loaded);
}
