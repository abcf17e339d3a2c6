/*
 * Supplies the reader's memory either from malloc or, when a JsonArena is given, by moving a
 * pointer through the arena's current chunk. The block functions at the end hide that choice from
 * the lexer and parser, which must pass the same arena for a block from its allocation to its
 * release. Only the arena's last block can change size in place.
 */
#include "format/jsonmemory.h"

#include <cstdlib>
#include <cstring>

namespace jsonreader {

#if defined(LECTERN_JSON_ALLOCATION_FAULTS)
namespace {
long g_allocationsLeft = -1;
} // namespace

void failAllocationsAfter(long count)
{
    g_allocationsLeft = count;
}

bool allocationAllowed()
{
    if (g_allocationsLeft < 0)
        return true;
    if (g_allocationsLeft == 0)
        return false;
    --g_allocationsLeft;
    return true;
}
#endif

JsonArena::~JsonArena()
{
    while (m_chunks) {
        Chunk *previous = m_chunks->previous;
        std::free(m_chunks);
        m_chunks = previous;
    }
}

void *JsonArena::allocate(size_t size)
{
    const size_t needed = aligned(size);
    if (static_cast<size_t>(m_end - m_top) < needed) {
        static_assert(sizeof(Chunk) % kAlignment == 0);
        size_t chunkSize = m_nextChunkSize;
        // For 20000 bytes the size doubles from 8192 to 32768, since 16384 is too small, and the
        // chunk after it starts at 65536. What was left in the previous chunk stays unused.
        while (chunkSize - sizeof(Chunk) < needed)
            chunkSize *= 2;
        auto *chunk = static_cast<Chunk *>(std::malloc(chunkSize));
        if (!chunk)
            return nullptr;
        chunk->previous = m_chunks;
        m_chunks = chunk;
        m_top = reinterpret_cast<unsigned char *>(chunk) + sizeof(Chunk);
        m_end = reinterpret_cast<unsigned char *>(chunk) + chunkSize;
        m_nextChunkSize = chunkSize * 2;
    }
    m_last = m_top;
    m_top += needed;
    return m_last;
}

bool JsonArena::resizeLast(void *block, size_t oldSize, size_t newSize)
{
    auto *start = static_cast<unsigned char *>(block);
    if (start != m_last || m_top != start + aligned(oldSize)
        || static_cast<size_t>(m_end - start) < aligned(newSize))
        return false;
    m_top = start + aligned(newSize);
    return true;
}

void *allocateBlock(JsonArena *arena, size_t size)
{
    if (!allocationAllowed())
        return nullptr;
    return arena ? arena->allocate(size) : std::malloc(size);
}

void *growBlock(JsonArena *arena, void *block, size_t oldSize, size_t newSize)
{
    if (!allocationAllowed())
        return nullptr;
    if (!arena)
        return std::realloc(block, newSize);
    if (arena->resizeLast(block, oldSize, newSize))
        return block;
    // The old copy stays in the arena until the arena goes; if this fails, the block is untouched.
    void *moved = arena->allocate(newSize);
    if (moved)
        std::memcpy(moved, block, oldSize);
    return moved;
}

void *trimBlock(JsonArena *arena, void *block, size_t oldSize, size_t newSize)
{
    if (arena) {
        // The result can be ignored: a block that is not the last one simply keeps its full size.
        arena->resizeLast(block, oldSize, newSize);
        return block;
    }
    // A failed shrink keeps the larger block, which is just as good.
    void *trimmed = std::realloc(block, newSize);
    return trimmed ? trimmed : block;
}

void releaseBlock(JsonArena *arena, void *block)
{
    if (!arena)
        std::free(block);
}

} // namespace jsonreader
