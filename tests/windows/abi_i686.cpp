// SPDX-License-Identifier: MIT
// The 32-bit DLL as existing clients bind to it: every export, found by its
// underscored name, leaves the caller's stack pointer where it was (the
// caller removes the arguments), and the record the client allocates is three
// 32-bit fields that the DLL writes where the client reads them.
#if defined(__i386__)

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simboard/simulated_host.h"
#include "zoriolib.h"

using zor::OutputReport;

static_assert(sizeof(ZorDevice) == 12, "the client's record");
static_assert(offsetof(ZorDevice, handle) == 0 && offsetof(ZorDevice, interfaceDetail) == 4 &&
                  offsetof(ZorDevice, interfaceIndex) == 8,
              "the client's record");

// Calls `function` with `count` 32-bit arguments as a caller that removes
// them itself would, and stores in *moved how far the call moved the stack
// pointer: 0 for a function that leaves the arguments to its caller.
extern "C" int32_t ZorwinCallCounted(const void *function, const uint32_t *arguments, int count, int32_t *moved);
asm(".text\n"
    ".globl _ZorwinCallCounted\n"
    "_ZorwinCallCounted:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %ecx\n"          // count
    "  leal 0(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"              // the arguments, 16-byte aligned
    "  movl 12(%ebp), %esi\n"
    "  xorl %edx, %edx\n"
    "1:\n"
    "  cmpl %ecx, %edx\n"
    "  jae 2f\n"
    "  movl (%esi,%edx,4), %eax\n"
    "  movl %eax, (%esp,%edx,4)\n"
    "  incl %edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"              // kept across the call by either convention
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -8(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

// A function that removes its own arguments, to show the measure sees it.
int32_t __stdcall AddStdcall(int32_t a, int32_t b) { return a + b; }

uint32_t Word(const unsigned char *record, size_t offset)
{
    uint32_t w;
    std::memcpy(&w, record + offset, sizeof w);
    return w;
}

uint32_t Address(const void *p) { return (uint32_t)(uintptr_t)p; }

}  // namespace

TEST(Abi, ExportsLeaveTheCallersStackPointer)
{
    const uint32_t two[] = {2, 3};
    int32_t moved = -1;
    EXPECT_EQ(ZorwinCallCounted((const void *)&AddStdcall, two, 2, &moved), 5);
    EXPECT_EQ(moved, 8) << "a stdcall function moved it by " << moved;

    simboard::SimulatedHost host({simboard::Board(), simboard::Board()});
    host.drive(0, 2, 3, true);
    HMODULE dll = GetModuleHandleA("zoriolib.dll");
    ASSERT_NE(dll, nullptr);
    // Records as the client lays them out, each followed by 4 bytes the DLL
    // must not touch.
    unsigned char a[16], b[16];
    std::memset(a, 0xA5, sizeof a);
    std::memset(b, 0xA5, sizeof b);
    const uint32_t A = Address(a), B = Address(b);

    struct Call {
        const char *name;
        std::vector<uint32_t> arguments;
        bool (*resultOk)(uint32_t);
    };
    auto any = [](uint32_t) { return true; };
    auto handle = [](uint32_t r) { return r != 0xFFFFFFFFu; };
    auto written = [](uint32_t r) { return r != 0; };
    const Call calls[] = {
        {"_InitZorLibraries", {}, any},
        {"_OpenFirstZorDevice", {A}, handle},
        {"_OpenNextZorDevice", {A, B}, handle},
        {"_SetDataBit", {A, 0, 6, 1}, written},
        {"_SetPullupBit", {A, 1, 0, 1}, written},
        {"_SetISink", {A, 0, 6, 15}, written},
        {"_ReadDataBit", {A, 2, 3}, [](uint32_t r) { return (r & 0xFF) == 1; }},
        {"_CloseZorDevice", {B}, any},
        {"_CloseZorDevice", {A}, any},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        const void *function = (const void *)GetProcAddress(dll, c.name);
        EXPECT_NE(function, nullptr);
        if (function == nullptr)
            continue;
        moved = -1;
        uint32_t result = (uint32_t)ZorwinCallCounted(function, c.arguments.data(), (int)c.arguments.size(), &moved);
        EXPECT_EQ(moved, 0) << "it moved the stack pointer";
        EXPECT_TRUE(c.resultOk(result)) << "it gave " << result;

        if (std::strcmp(c.name, "_OpenFirstZorDevice") == 0 || std::strcmp(c.name, "_OpenNextZorDevice") == 0) {
            const unsigned char *r = c.arguments.back() == A ? a : b;
            uint32_t index = r == a ? 0 : 1;
            EXPECT_EQ(Word(r, 0), result);
            EXPECT_EQ(Word(r, 8), index);
            const char *detail = (const char *)(uintptr_t)Word(r, 4);
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(host.path(index), detail + 4);
        }
    }
    for (const unsigned char *r : {a, b}) {
        SCOPED_TRACE(r == a ? "first record" : "second record");
        EXPECT_EQ(Word(r, 0), 0xFFFFFFFFu);
        EXPECT_EQ(Word(r, 4), 0u);
        EXPECT_EQ(Word(r, 8), r == a ? 0u : 1u);
        EXPECT_EQ(Word(r, 12), 0xA5A5A5A5u) << "the DLL wrote past 12 bytes";
    }
    std::vector<OutputReport> received = host.received(0);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3], (OutputReport{0x00, 0x26, 0x08}));
}

#endif
