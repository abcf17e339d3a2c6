// Where the JSON reader's nodes, token texts and parse states live. A tree handed to a caller
// is built from malloc and released node by node; a parse that converts its tree and drops it
// takes everything from a JsonArena of its own, released whole when the parse returns.
// Nothing here outlives the parse that uses it, and nothing is shared between threads.
#pragma once

#include <cstddef>

namespace jsonreader {

#if defined(LECTERN_JSON_ALLOCATION_FAULTS)
// Fault injection, in the test build only: the reader's own allocations fail once this many
// more have succeeded. Negative (the default) never fails.
void failAllocationsAfter(long count);
bool allocationAllowed();
#else
constexpr bool allocationAllowed()
{
    return true;
}
#endif

// Blocks carved one after another out of chunks: the first inside the arena itself (on the
// stack of the parse that owns it), the rest from malloc, twice as large each time. Blocks are
// not released one by one; the arena releases all of them when it goes.
class JsonArena
{
public:
    // Every block starts on this boundary, enough for the reader's nodes and parse state.
    static constexpr size_t kAlignment = alignof(void *);

    JsonArena() = default;
    JsonArena(const JsonArena &) = delete;
    JsonArena &operator=(const JsonArena &) = delete;
    ~JsonArena();

    // A new block of size bytes, or null when the memory for a chunk cannot be had.
    void *allocate(size_t size);
    // Gives block, the last one allocate() handed out, a new size where it stands. False when
    // it is not the last block or the chunk has no room; the block is then as it was.
    bool resizeLast(void *block, size_t oldSize, size_t newSize);

private:
    struct Chunk
    {
        Chunk *previous;
    };
    static constexpr size_t kInlineSize = 2048;
    static constexpr size_t kFirstChunkSize = 8192;

    static size_t aligned(size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

    alignas(kAlignment) unsigned char m_inline[kInlineSize];
    unsigned char *m_top = m_inline;
    unsigned char *m_end = m_inline + kInlineSize;
    unsigned char *m_last = nullptr; // the block allocate() handed out last
    Chunk *m_chunks = nullptr;
    size_t m_nextChunkSize = kFirstChunkSize;
};

// The reader's allocations, from the arena when there is one and from malloc otherwise. Each
// allocation and each growth is one point where the test build can make it fail.
void *allocateBlock(JsonArena *arena, size_t size);
// Grows a block to newSize, moving it when it must; null (the block as it was) on failure.
void *growBlock(JsonArena *arena, void *block, size_t oldSize, size_t newSize);
// Gives back what lies beyond newSize where that is possible; never fails, and never moves an
// arena block.
void *trimBlock(JsonArena *arena, void *block, size_t oldSize, size_t newSize);
// Releases a malloc block; an arena block stays until its arena goes.
void releaseBlock(JsonArena *arena, void *block);

} // namespace jsonreader
