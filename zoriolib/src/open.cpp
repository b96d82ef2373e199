// SPDX-License-Identifier: MIT
// zor.h's listing, and opening a board by what names it.
#include <cstdlib>
#include <cstring>

#include "board.h"

namespace zor {
namespace {

// An interface whose identity could not be read still counts as a possible board, so that it is
// listed and tried rather than dropped; a readable one must match kBoardIdentity by sameDevice,
// and the full != test in StateOf and Try then tells a wrong release apart.
bool IsBoardDevice(const host::Listed& l) { return !l.identityKnown || l.identity.sameDevice(kBoardIdentity); }

// Whether the interface could be used, as zor_board_info.state says it,
// opening for reading and writing only an interface with the board's
// identity, and closing it again.
int StateOf(const host::Listed& l, int& system)
{
    // Stays 0 unless the failure came from the system, so a release mismatch reports no system
    // error.
    system = 0;
    if (!l.identityKnown) {
        // The error met while reading the identity becomes the system error, and the state is
        // ZOR_ERROR_IO.
        system = l.error;
        return ZOR_ERROR_IO;
    }
    if (l.identity != kBoardIdentity)
        return ZOR_ERROR_RELEASE;
    // The interface is opened only as a probe, in Classic mode, and closed at once: no handle
    // outlives the listing.
    intptr_t handle;
    if (int error = host::Open(l.path, Io::Classic, handle)) {
        system = error;
        return host::OpenError(error);
    }
    host::Close(handle);
    return 0;
}

// Counts the terminating NUL and gives 0 for null, so a null string takes no room in the block:
// "/dev/hidraw3" needs 13 bytes.
size_t Length(const char* text) { return text != nullptr ? std::strlen(text) + 1 : 0; }

// Copies `text` to `at` and moves `at` past it.
const char* Place(const char* text, char*& at)
{
    // A null string stays null in the copy and `at` does not move, which matches Length's 0.
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    std::memcpy(at, text, n);
    const char* placed = at;
    at += n;
    return placed;
}

// tail points at the next pointer to fill, head's at first, so each interface is appended in
// enumeration order without walking the list.
struct Listing {
    zor_board_info* head = nullptr;
    zor_board_info** tail = &head;
    bool classic = true;  // the classic scan still reaches the next interface
    bool short_ = false;  // memory ran out
};

void Add(void* context, const host::Listed& l)
{
    auto& listing = *static_cast<Listing*>(context);
    // After one allocation fails, every later interface is skipped; zor_list then frees what was
    // collected.
    if (!IsBoardDevice(l) || listing.short_)
        return;
    // The struct and its strings in one block, which zor_list_free frees.
    auto* info = static_cast<zor_board_info*>(std::malloc(sizeof(zor_board_info) + Length(l.path) + Length(l.location)));
    if (info == nullptr) {
        listing.short_ = true;
        return;
    }
    // The strings start just past the struct; Place writes path then location, using exactly the
    // bytes Length counted.
    char* strings = reinterpret_cast<char*>(info + 1);
    info->path = Place(l.path, strings);
    info->location = Place(l.location, strings);
    info->index = l.index;
    info->release = l.identityKnown ? l.identity.release : 0;
    // Fills both state and system_error, opening the interface if its identity is the board's.
    info->state = StateOf(l, info->system_error);
    // classic holds only for interfaces enumerated before the first one with an unknown identity,
    // and only below kMaxInterfaceIndex.
    info->classic = listing.classic && l.index < kMaxInterfaceIndex;
    info->next = nullptr;
    *listing.tail = info;
    listing.tail = &info->next;
    // The classic scan ends at an interface that cannot say what it is.
    if (!l.identityKnown)
        listing.classic = false;
}

// What names the board to open, and the best reason yet why none opened.
struct Choice {
    enum class By : uint8_t { First, Index, Name } by;
    uint32_t index;
    const char* name;      // as given: a location, or a path
    const char* path;      // the path in the listing's form, or nullptr
    Io io;
    zor_board* board;      // once one opened
    int error;             // why nothing opened
    int system;
    // Try gives 1 to 4; Open starts at 0 with ZOR_ERROR_NOT_FOUND, which is reported when nothing
    // named matched.
    int rank;              // of `error`: a reason that names a board beats one that does not
};

// First takes any possible board, Index the enumeration index, and Name either the canonical path
// or an exact location.
bool Named(const Choice& c, const host::Listed& l)
{
    switch (c.by) {
    case Choice::By::First: return IsBoardDevice(l);
    case Choice::By::Index: return l.index == c.index;
    case Choice::By::Name:
        // c.path is null when canonicalising failed, leaving only the location to compare.
        return (c.path != nullptr && host::SamePath(c.path, l.path)) ||
               (l.location != nullptr && std::strcmp(c.name, l.location) == 0);
    }
    return false;
}

// Only a strictly higher rank replaces the reason, so among equal ranks the earliest interface's
// stays: a release mismatch (2) followed by an open failure (3) reports the open failure.
void Consider(Choice& c, int error, int system, int rank)
{
    if (rank > c.rank) {
        c.error = error;
        c.system = system;
        c.rank = rank;
    }
}

zor_board* NewBoard(intptr_t handle, Io io, const host::Listed& l)
{
    // Same single-block layout as Add's, so zor_close's one free releases the strings too.
    auto* board = static_cast<zor_board*>(std::malloc(sizeof(zor_board) + Length(l.path) + Length(l.location)));
    if (board == nullptr)
        return nullptr;
    char* strings = reinterpret_cast<char*>(board + 1);
    board->path = Place(l.path, strings);
    board->location = Place(l.location, strings);
    board->channel = Channel{handle, io, 0, false, false};
    // May give host::kNoLock, which zor_close and Turn check before using it.
    board->lock = host::OpenLock(handle, board->path);
    board->turns.Init();
    return board;
}

void Try(void* context, const host::Listed& l)
{
    auto& c = *static_cast<Choice*>(context);
    // Once a board has opened, every later interface is ignored.
    if (c.board != nullptr || !Named(c, l))
        return;
    if (!l.identityKnown)
        return Consider(c, c.by == Choice::By::First ? ZOR_ERROR_NOT_FOUND : ZOR_ERROR_IO, l.error, 1);
    if (!l.identity.sameDevice(kBoardIdentity))
        return Consider(c, ZOR_ERROR_NOT_FOUND, 0, 1);
    if (l.identity != kBoardIdentity)
        return Consider(c, ZOR_ERROR_RELEASE, 0, 2);
    intptr_t handle;
    if (int error = host::Open(l.path, c.io, handle))
        return Consider(c, host::OpenError(error), error, 3);
    c.board = NewBoard(handle, c.io, l);
    if (c.board == nullptr) {
        // The handle is closed so that the failed allocation keeps nothing open; this reason
        // outranks all others.
        host::Close(handle);
        Consider(c, ZOR_ERROR_NO_MEMORY, 0, 4);
    }
}

int Open(Choice& c, zor_board** board)
{
    if (board == nullptr)
        return Fail(ZOR_ERROR_INVALID);
    *board = nullptr;
    // *board was set to null just before, so every failure from here on leaves it null.
    if (!Init())
        return Fail(ZOR_ERROR_UNAVAILABLE, host::LastSystemError());
    c.board = nullptr;
    c.error = ZOR_ERROR_NOT_FOUND;
    c.system = 0;
    c.rank = 0;
    // A failed enumeration counts only if nothing opened; a board opened before the failure is
    // still returned.
    if (!host::Enumerate(Try, &c) && c.board == nullptr)
        return Fail(ZOR_ERROR_IO, host::LastSystemError());
    if (c.board == nullptr)
        return Fail(c.error, c.system);
    *board = c.board;
    return 0;
}

bool AllDigits(const char* text, uint32_t& value)
{
    value = 0;
    for (const char* d = text; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9')
            return false;
        // Past the largest index nothing can match: keep it there.
        value = value >= kMaxInterfaceIndex * 10u ? value : value * 10 + static_cast<uint32_t>(*d - '0');
    }
    // Empty text is not an index.
    return text[0] != '\0';
}

}  // namespace
}  // namespace zor

using namespace zor;

extern "C" {

int ZOR_CALL zor_list(zor_board_info** list)
{
    if (list == nullptr)
        return Fail(ZOR_ERROR_INVALID);
    *list = nullptr;
    if (!Init())
        return Fail(ZOR_ERROR_UNAVAILABLE, host::LastSystemError());
    Listing listing;
    const bool listed = host::Enumerate(Add, &listing);
    // A memory shortage is reported before an enumeration failure when both happened.
    if (!listed || listing.short_) {
        const int system = host::LastSystemError();
        zor_list_free(listing.head);
        return listing.short_ ? Fail(ZOR_ERROR_NO_MEMORY) : Fail(ZOR_ERROR_IO, system);
    }
    *list = listing.head;
    return 0;
}

void ZOR_CALL zor_list_free(zor_board_info* list)
{
    // exchange reads next before the node is freed; each node is one block with its strings.
    while (list != nullptr)
        std::free(std::exchange(list, list->next));
}

int ZOR_CALL zor_open(const char* which, zor_board** board)
{
    Choice c{};
    c.io = Io::Exchange;
    // Must outlive Open, since c.path points into it.
    char path[1024];
    if (which == nullptr || which[0] == '\0') {
        c.by = Choice::By::First;
    } else if (AllDigits(which, c.index)) {
        c.by = Choice::By::Index;
    } else {
        c.by = Choice::By::Name;
        c.name = which;
        // When canonicalising fails, only the location can match.
        c.path = host::CanonicalPath(which, path, sizeof path) ? path : nullptr;
    }
    return Open(c, board);
}

int ZOR_CALL zor_open_path(const char* path, zor_board** board)
{
    if (path == nullptr || path[0] == '\0') {
        if (board != nullptr)
            *board = nullptr;
        return Fail(ZOR_ERROR_INVALID);
    }
    Choice c{};
    c.io = Io::Exchange;
    c.by = Choice::By::Name;
    c.name = "";  // matches no location
    char canonical[1024];
    c.path = host::CanonicalPath(path, canonical, sizeof canonical) ? canonical : nullptr;
    // Unlike zor_open, a path that cannot be canonicalised is not found at once, without
    // enumerating.
    if (c.path == nullptr) {
        if (board != nullptr)
            *board = nullptr;
        return Fail(ZOR_ERROR_NOT_FOUND);
    }
    return Open(c, board);
}

int ZOR_CALL zor_open_info(const zor_board_info* info, zor_board** board)
{
    if (info == nullptr || info->path == nullptr) {
        if (board != nullptr)
            *board = nullptr;
        return Fail(ZOR_ERROR_INVALID);
    }
    // Opens by the listed path alone: the board must still be at that path.
    return zor_open_path(info->path, board);
}

void ZOR_CALL zor_close(zor_board* board)
{
    if (board == nullptr)
        return;
    // The lock is released before the handle is closed.
    if (board->lock != host::kNoLock)
        host::CloseLock(board->lock);
    host::Close(board->channel.handle);
    board->turns.Destroy();
    std::free(board);
}

// The string lives in the board's block, so it is valid only until zor_close.
const char* ZOR_CALL zor_board_path(const zor_board* board) { return board != nullptr ? board->path : nullptr; }

const char* ZOR_CALL zor_board_location(const zor_board* board)
{
    return board != nullptr ? board->location : nullptr;
}

}  // extern "C"
