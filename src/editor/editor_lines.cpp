/*
 * Keeps the editor's text as a list of chunks of shared, immutable lines, with copy-on-write at
 * two levels: own_list copies the chunk list while a frozen snapshot still holds it, and own_chunk
 * copies the one chunk being edited when another list still refers to it, dropping its memo.
 * m_first gives each chunk's first line index; reindex rebuilds it after every structural change,
 * and locate searches it, trying m_hint first. Loading packs each chunk's strings into one
 * LineBlock, while each edited line gets its own LineNode. insert splits a chunk that grows past
 * twice kChunk, erase merges one small neighbouring pair, and same compares two snapshots line by
 * line, skipping what they share.
 */
#include "editor/editor_lines.h"

#include <algorithm>
#include <cassert>

namespace edlines {

namespace {

// Owner of one line made by an edit: the LinePtr points at this node's own string.
struct LineNode : LineOwner {
    std::string s;
};

// Owner of every string of one loaded chunk; each LinePtr into it counts once, so the block is
// deleted with its last line.
struct LineBlock : LineOwner {
    std::vector<std::string> lines;
};

// The LinePtr constructor raises the node's count to one, so the node lives as long as any copy of
// the returned pointer does.
LinePtr make_line(std::string s)
{
    auto* n = new LineNode;
    n->s = std::move(s);
    return LinePtr(&n->s, n);
}

} // namespace

Lines::Lines() { assign(std::string()); }

void Lines::assign(const std::string& text)
{
    // The strings of each chunk live in one block that the lines alias, so
    // loading costs one allocation per long line instead of two per line.
    auto list = std::make_shared<std::vector<ChunkRef>>();
    // Held here until its lines take it over, so nothing leaks when an
    // allocation fails halfway through a load.
    auto block = std::make_unique<LineBlock>();
    // The lines point at these strings by address, so the vector must never reallocate; flushing
    // at exactly kChunk keeps it within this reservation.
    block->lines.reserve(kChunk);
    auto flush = [&] {
        ChunkRef c(new Chunk);
        c->lines.reserve(block->lines.size());
        if (!block->lines.empty()) {
            // The room is reserved, so adding the lines cannot throw: from
            // here on they own the block.
            LineBlock* owner = block.release();
            for (auto& s : owner->lines)
                c->lines.emplace_back(&s, owner);
        }
        list->push_back(std::move(c));
        block = std::make_unique<LineBlock>();
        block->lines.reserve(kChunk);
    };
    size_t i = 0;
    const size_t n = text.size();
    // cr is searched again only once the scan has passed it, so a text with no '\r' at all is
    // searched for one just once.
    size_t cr = text.find('\r');  // the next carriage return, searched once per hit
    for (;;) {
        size_t lf = text.find('\n', i);
        // The '\n' is left out of the line, and the last line runs to the text's end: "a\n" gives
        // "a" and "".
        size_t end = lf == std::string::npos ? n : lf;
        if (cr != std::string::npos && cr < i)
            cr = text.find('\r', i);
        // Flushing before adding fills every chunk with exactly kChunk lines except the last,
        // which gets 1 to kChunk.
        if (int(block->lines.size()) == kChunk)
            flush();
        if (cr == std::string::npos || cr >= end) {
            block->lines.emplace_back(text, i, end - i);
        } else {
            // Every '\r' in the line is dropped, not only one just before the '\n'.
            std::string& cur = block->lines.emplace_back();
            cur.reserve(end - i);
            for (size_t j = i; j < end; ++j)
                if (text[j] != '\r')
                    cur.push_back(text[j]);
        }
        if (lf == std::string::npos)
            break;
        i = lf + 1;
    }
    flush();
    // The index gets its room first: the text changes all at once or not at all.
    m_first.reserve(list->size());
    m_chunks = std::move(list);
    reindex(0);
}

void Lines::thaw(Frozen f)
{
    // Casting the snapshot back lets the live text share its list again; own_list copies it before
    // any edit while the snapshot still holds it.
    m_chunks = std::const_pointer_cast<std::vector<ChunkRef>>(std::move(f));
    reindex(0);
}

bool Lines::same(const Frozen& a, const Frozen& b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Two cursors over the lines; an edit splits or merges chunks, so the
    // chunk boundaries of the two need not line up.
    size_t ka = 0, kb = 0, ia = 0, ib = 0;
    auto at_end = [](const std::vector<ChunkRef>& v, size_t& k, size_t& i) {
        // Steps a cursor past finished and empty chunks; true once it is past the last chunk.
        while (k < v.size() && i >= v[k]->lines.size()) {
            ++k;
            i = 0;
        }
        return k >= v.size();
    };
    for (;;) {
        const bool ea = at_end(*a, ka, ia), eb = at_end(*b, kb, ib);
        if (ea || eb)
            return ea && eb;
        const Chunk& ca = *(*a)[ka];
        const Chunk& cb = *(*b)[kb];
        // Both cursors at the same offset of one shared chunk: the rest of that chunk is the same
        // lines, so both jump to its end.
        if (&ca == &cb && ia == ib) {
            ia = ib = ca.lines.size();
            continue;
        }
        const std::string& la = *ca.lines[ia];
        const std::string& lb = *cb.lines[ib];
        // A line both sides share is equal without comparing its bytes.
        if (&la != &lb && la != lb)
            return false;
        ++ia;
        ++ib;
    }
}

int Lines::chunk_size(int k) const { return int((*m_chunks)[size_t(k)]->lines.size()); }

const std::shared_ptr<const void>& Lines::memo(int k) const { return (*m_chunks)[size_t(k)]->memo; }

// Stored through the mutable memo, so caches can fill it from const code; only own_chunk clears
// it.
void Lines::set_memo(int k, std::shared_ptr<const void> m) const
{
    (*m_chunks)[size_t(k)]->memo = std::move(m);
}

int Lines::locate(int i, int* off) const
{
    const int nc = int(m_first.size());
    // Sequential access stays in the chunk of the last lookup. Otherwise upper_bound finds the
    // last chunk starting at or before i: with m_first {0, 256, 512} and i = 300 it gives chunk 1,
    // off 44.
    int k = m_hint;
    if (k >= nc || i < m_first[size_t(k)] || (k + 1 < nc && i >= m_first[size_t(k) + 1])) {
        k = int(std::upper_bound(m_first.begin(), m_first.end(), i) - m_first.begin()) - 1;
        if (k < 0)
            k = 0;
        m_hint = k;
    }
    *off = i - m_first[size_t(k)];
    return k;
}

const std::string& Lines::operator[](int i) const
{
    assert(i >= 0 && i < m_size);
    int off = 0;
    int k = locate(i, &off);
    return *(*m_chunks)[size_t(k)]->lines[size_t(off)];
}

std::vector<ChunkRef>& Lines::own_list()
{
    // A frozen snapshot still holds this list: edit a copy of it.
    if (m_chunks.use_count() > 1)
        m_chunks = std::make_shared<std::vector<ChunkRef>>(*m_chunks);
    return *m_chunks;
}

Chunk& Lines::own_chunk(int k)
{
    auto& list = own_list();
    ChunkRef& c = list[size_t(k)];
    // After own_list has copied the list, every chunk is counted by both lists, so the edited
    // chunk is always copied here.
    if (c.shared()) {
        auto copy = ChunkRef(new Chunk);
        // A little room, so the insertion that follows does not double it.
        copy->lines.reserve(c->lines.size() + 8);
        // Copies only the LinePtrs, raising their owners' counts; the strings stay shared.
        copy->lines.assign(c->lines.begin(), c->lines.end());
        c = std::move(copy);
    }
    // Cleared even when nothing was copied: the caller is about to change this chunk's lines.
    c->memo.reset();
    return *c;
}

void Lines::reindex(int from)
{
    const auto& list = *m_chunks;
    m_first.resize(list.size());
    // Starting past 0 relies on entries before `from` already being right; resize keeps them.
    int at = from > 0 ? m_first[size_t(from) - 1] + int(list[size_t(from) - 1]->lines.size()) : 0;
    for (size_t k = size_t(from); k < list.size(); ++k) {
        m_first[k] = at;
        at += int(list[k]->lines.size());
    }
    m_size = at;
    // Chunks may have been removed, leaving the hint past the end.
    if (m_hint >= int(list.size()))
        m_hint = 0;
}

void Lines::set(int i, std::string s)
{
    int off = 0;
    int k = locate(i, &off);
    // The new line gets its own node, so the rest of the chunk keeps sharing its block.
    own_chunk(k).lines[size_t(off)] = make_line(std::move(s));
}

void Lines::insert(int at, std::string line)
{
    std::vector<std::string> one;
    one.push_back(std::move(line));
    insert(at, std::move(one));
}

void Lines::insert(int at, std::vector<std::string> lines)
{
    if (lines.empty())
        return;
    int off = 0;
    int k = 0;
    // At or past the end: append to the last chunk.
    if (at >= m_size && !m_chunks->empty()) {
        k = int(m_chunks->size()) - 1;
        off = chunk_size(k);
    } else if (m_chunks->empty()) {
        own_list().push_back(ChunkRef(new Chunk));
        m_first.assign(1, 0);
    } else {
        k = locate(at, &off);
    }
    Chunk& c = own_chunk(k);
    std::vector<LinePtr> add;
    add.reserve(lines.size());
    for (auto& s : lines)
        add.push_back(make_line(std::move(s)));
    c.lines.insert(c.lines.begin() + off, std::make_move_iterator(add.begin()),
                   std::make_move_iterator(add.end()));
    // Splitting only past twice kChunk avoids splitting on every insertion into a full chunk; 513
    // lines become chunks of 256, 256 and 1.
    if (int(c.lines.size()) > 2 * kChunk)
        split(k);
    // Chunks before k are unchanged, and after a split the new parts start at k.
    reindex(k);
}

void Lines::split(int k)
{
    auto& list = own_list();
    auto& big = list[size_t(k)]->lines;
    std::vector<ChunkRef> parts;
    for (size_t a = 0; a < big.size(); a += kChunk) {
        auto c = ChunkRef(new Chunk);
        size_t b = std::min(big.size(), a + kChunk);
        c->lines.assign(std::make_move_iterator(big.begin() + long(a)),
                        std::make_move_iterator(big.begin() + long(b)));
        parts.push_back(std::move(c));
    }
    list.erase(list.begin() + k);
    list.insert(list.begin() + k, parts.begin(), parts.end());
}

void Lines::erase(int first, int count)
{
    if (count <= 0)
        return;
    int off = 0;
    int k = locate(first, &off);
    const int start_k = k;
    int left = count;
    auto& list = own_list();
    while (left > 0 && k < int(list.size())) {
        int sz = chunk_size(k);
        int take = std::min(left, sz - off);
        // A chunk removed whole is dropped without being copied, and k stays, as the next chunk
        // now has index k.
        if (off == 0 && take == sz) {
            list.erase(list.begin() + k);
        } else {
            auto& v = own_chunk(k).lines;
            v.erase(v.begin() + off, v.begin() + off + take);
            ++k;
        }
        left -= take;
        off = 0;
    }
    m_first.resize(list.size());
    // Only the chunk where the deletion began and the one after it are merged; if every chunk
    // went, -1 makes merge_small do nothing.
    merge_small(std::min(start_k, int(list.size()) - 1));
    reindex(0);
}

void Lines::merge_small(int k)
{
    // Keeps the chunk count near size / kChunk after many deletions.
    auto& list = *m_chunks;
    if (k < 0 || k + 1 >= int(list.size()))
        return;
    int a = chunk_size(k);
    int b = chunk_size(k + 1);
    // Merged only if the pair fits in one chunk: 100 and 150 lines become 250, while 200 and 100
    // stay apart.
    if (a + b > kChunk)
        return;
    // Chunk k is made the list's own first; the moved-in lines keep sharing their strings.
    auto& dst = own_chunk(k).lines;
    const auto& src = list[size_t(k) + 1]->lines;
    dst.insert(dst.end(), src.begin(), src.end());
    list.erase(list.begin() + k + 1);
}

} // namespace edlines
