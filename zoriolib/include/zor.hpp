// SPDX-License-Identifier: MIT
// zor.hpp: a header-only C++17 layer over zor.h. Boards are RAII objects,
// failures throw zor::Error, a std::system_error in the library's own
// category: code().value() is the ZOR_ERROR_* value, what() is
// zor_strerror's text.
//
//     zor::Board board;                        // the first usable board
//     board.set("0.6", 1);
//     int level = board.get("1.0");            // 0 or 1, within a second
//     bool ready = board.wait("1.1", 1, std::chrono::seconds(5));
#ifndef ZOR_HPP
#define ZOR_HPP

#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zor.h"

namespace zor {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zor"; }
    std::string message(int error) const override { return zor_strerror(error); }
};

inline const std::error_category& category() noexcept
{
    static const ErrorCategory instance;
    return instance;
}

class Error : public std::system_error {
public:
    explicit Error(int error, int systemError = 0)
        : std::system_error(error, category()), systemError_(systemError)
    {
    }
    // The errno or GetLastError() value behind it, or 0.
    int system_code() const noexcept { return systemError_; }

private:
    int systemError_;
};

namespace detail {

inline int check(int result)
{
    if (result < 0)
        throw Error(result, zor_system_error());
    return result;
}

// The C interface's timeout: -1 for none.
inline int milliseconds(std::chrono::milliseconds timeout)
{
    if (timeout == std::chrono::milliseconds::max())
        return -1;
    return timeout.count() > INT_MAX ? INT_MAX : timeout.count() < INT_MIN ? INT_MIN : static_cast<int>(timeout.count());
}

}  // namespace detail

// Waits without a limit.
constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

// A pin: port 0-15 and bit 0-7, written "P.B" ("1.0" is bit 0 of port 1).
struct Pin {
    unsigned port = 0;
    unsigned bit = 0;

    constexpr Pin() = default;
    constexpr Pin(unsigned p, unsigned b) : port(p), bit(b) {}
    // Throws Error(ZOR_ERROR_INVALID) for anything but "P.B" in range.
    Pin(const char* text) : Pin(parse(text)) {}
    Pin(const std::string& text) : Pin(parse(text.c_str())) {}

    std::string str() const { return std::to_string(port) + "." + std::to_string(bit); }
    friend bool operator==(const Pin& a, const Pin& b) { return a.port == b.port && a.bit == b.bit; }
    friend bool operator!=(const Pin& a, const Pin& b) { return !(a == b); }

private:
    static Pin parse(const char* text)
    {
        unsigned values[2] = {0, 0};
        const char* at = text;
        for (int part = 0; part < 2; ++part) {
            const char* start = at;
            while (at != nullptr && *at >= '0' && *at <= '9' && at - start < 2)
                values[part] = values[part] * 10 + static_cast<unsigned>(*at++ - '0');
            if (at == nullptr || at == start || (part == 0 ? *at++ != '.' : *at != '\0'))
                throw Error(ZOR_ERROR_INVALID);
        }
        if (values[0] > 15 || values[1] > 7)
            throw Error(ZOR_ERROR_INVALID);
        return Pin(values[0], values[1]);
    }
};

struct BoardInfo {
    std::string path;
    std::optional<std::string> location;  // none where the host has none
    uint32_t index = 0;
    uint16_t release = 0;
    int state = 0;         // 0 when usable, else the ZOR_ERROR_* an open would give
    int system_error = 0;  // the system's reason behind `state`, or 0
    bool classic = false;  // the classic scan reaches it

    bool usable() const { return state == 0; }
};

// Every interface with the board's vendor and product, or with an identity
// that cannot be read; opens nothing but the boards, to test them.
inline std::vector<BoardInfo> list()
{
    zor_board_info* head = nullptr;
    detail::check(zor_list(&head));
    std::vector<BoardInfo> infos;
    try {
        for (const zor_board_info* i = head; i != nullptr; i = i->next) {
            BoardInfo info;
            info.path = i->path;
            if (i->location != nullptr)
                info.location = i->location;
            info.index = i->index;
            info.release = i->release;
            info.state = i->state;
            info.system_error = i->system_error;
            info.classic = i->classic != 0;
            infos.push_back(std::move(info));
        }
    } catch (...) {
        zor_list_free(head);
        throw;
    }
    zor_list_free(head);
    return infos;
}

// An open board, closed when it goes. Movable, not copyable; a moved-from
// board throws Error(ZOR_ERROR_INVALID) from every call.
class Board {
public:
    // `which`: none for the first usable board, an index, a path or a
    // location (see zor_open).
    explicit Board(const std::optional<std::string>& which = std::nullopt)
    {
        detail::check(zor_open(which ? which->c_str() : nullptr, &board_));
    }
    explicit Board(const char* which) { detail::check(zor_open(which, &board_)); }
    explicit Board(const BoardInfo& info) { detail::check(zor_open_path(info.path.c_str(), &board_)); }

    ~Board() { zor_close(board_); }
    Board(Board&& o) noexcept : board_(std::exchange(o.board_, nullptr)) {}
    Board& operator=(Board&& o) noexcept
    {
        if (this != &o) {
            zor_close(board_);
            board_ = std::exchange(o.board_, nullptr);
        }
        return *this;
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    std::string path() const
    {
        const char* p = zor_board_path(board_);
        return p != nullptr ? p : "";
    }
    std::optional<std::string> location() const
    {
        const char* l = zor_board_location(board_);
        return l != nullptr ? std::optional<std::string>(l) : std::nullopt;
    }

    void set(Pin pin, int value) { detail::check(zor_set(board_, pin.port, pin.bit, value)); }
    void pullup(Pin pin, int value) { detail::check(zor_pullup(board_, pin.port, pin.bit, value)); }
    void isink(Pin pin, unsigned level) { detail::check(zor_isink(board_, pin.port, pin.bit, level)); }

    // 0 or 1.
    int get(Pin pin, std::chrono::milliseconds timeout = std::chrono::seconds(1))
    {
        return detail::check(zor_get(board_, pin.port, pin.bit, detail::milliseconds(timeout)));
    }

    // The pins' values in the order given, read under one hold of the board.
    std::vector<int> get_many(const std::vector<Pin>& pins, std::chrono::milliseconds timeout = std::chrono::seconds(1))
    {
        std::vector<unsigned> ports, bits;
        split(pins, ports, bits);
        std::vector<int> values(pins.size());
        detail::check(zor_get_many(board_, ports.data(), bits.data(), pins.size(), values.data(),
                                   detail::milliseconds(timeout)));
        return values;
    }

    // True once one pass reads every pin at its value, false when `timeout`
    // passed first; other failures throw.
    bool wait(const std::vector<Pin>& pins, const std::vector<int>& values, std::chrono::milliseconds timeout = forever,
              std::chrono::milliseconds interval = std::chrono::milliseconds(10))
    {
        if (pins.size() != values.size())
            throw Error(ZOR_ERROR_INVALID);
        std::vector<unsigned> ports, bits;
        split(pins, ports, bits);
        const int result = zor_wait(board_, ports.data(), bits.data(), values.data(), pins.size(),
                                    detail::milliseconds(timeout), detail::milliseconds(interval));
        if (result == ZOR_ERROR_TIMEOUT)
            return false;
        detail::check(result);
        return true;
    }
    bool wait(Pin pin, int value, std::chrono::milliseconds timeout = forever,
              std::chrono::milliseconds interval = std::chrono::milliseconds(10))
    {
        return wait(std::vector<Pin>{pin}, std::vector<int>{value}, timeout, interval);
    }

    // The C interface's board, still owned by this object.
    zor_board* handle() const noexcept { return board_; }

private:
    static void split(const std::vector<Pin>& pins, std::vector<unsigned>& ports, std::vector<unsigned>& bits)
    {
        for (const Pin& p : pins) {
            ports.push_back(p.port);
            bits.push_back(p.bit);
        }
    }

    zor_board* board_ = nullptr;
};

}  // namespace zor

#endif
