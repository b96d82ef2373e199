// SPDX-License-Identifier: MIT
#include "child.h"

#include <cstring>

namespace zorwin {
namespace {

// One argument as the C runtime splits a command line: quoted when it holds
// blanks or quotes, with backslashes doubled only before a quote.
std::string Quote(const std::string &argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// This process's environment with `changes` made, as CreateProcess takes it.
// Built for each child, so that children started from several threads never
// see each other's variables.
std::string EnvironmentBlock(const Environment &changes)
{
    std::string block;
    char *strings = GetEnvironmentStringsA();
    for (const char *entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        bool changed = false;
        for (const auto &variable : changes) {
            const std::string &name = variable.first;
            changed = changed || (_strnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=');
        }
        if (!changed)
            block.append(entry, std::strlen(entry) + 1);
    }
    FreeEnvironmentStringsA(strings);
    for (const auto &variable : changes)
        block += variable.first + "=" + variable.second + '\0';
    return block + '\0';
}

}  // namespace

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

Child::Child(const std::string &program, const std::vector<std::string> &arguments, const Environment &environment)
{
    // The child's ends are closed here as soon as it has them, so that a
    // child started later (from the same thread) never holds them open.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reads[2] = {}, writes[2] = {}, input[2] = {};
    for (int k = 0; k < 2; ++k)
        if (!CreatePipe(&reads[k], &writes[k], &inherit, 0))
            reads[k] = writes[k] = nullptr;
    if (!CreatePipe(&input[0], &input[1], &inherit, 0))
        input[0] = input[1] = nullptr;
    bool pipes = reads[0] && reads[1] && input[0];
    if (pipes) {
        SetHandleInformation(reads[0], HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(reads[1], HANDLE_FLAG_INHERIT, 0);
        // The write end of its standard input closed: it reads end of input.
        CloseHandle(input[1]);
        input[1] = nullptr;

        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input[0];
        startup.hStdOutput = writes[0];
        startup.hStdError = writes[1];
        PROCESS_INFORMATION process = {};
        std::string commandLine = Quote(program);
        for (const std::string &argument : arguments)
            commandLine += " " + Quote(argument);
        std::string block = EnvironmentBlock(environment);
        // Wine now and then refuses a process start under load; the program
        // is not what these tests are about, so a start is tried again.
        for (int attempt = 0; attempt < 3 && !run_.started; ++attempt) {
            if (attempt > 0)
                Sleep(200);
            run_.started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, &block[0],
                                          nullptr, &startup, &process);
            run_.startError = run_.started ? 0 : GetLastError();
        }
        if (run_.started) {
            process_ = process.hProcess;
            CloseHandle(process.hThread);
        }
    }
    for (HANDLE h : {writes[0], writes[1], input[0], input[1]})
        if (h != nullptr)
            CloseHandle(h);
    std::string *into[2] = {&run_.output, &run_.errors};
    for (int k = 0; k < 2; ++k) {
        if (reads[k] == nullptr)
            continue;
        readers_[k] = std::thread([handle = reads[k], text = into[k]] {
            char buffer[512];
            DWORD n;
            while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0)
                text->append(buffer, n);
            CloseHandle(handle);
        });
    }
}

Child::~Child() { Finish(0); }

ChildRun Child::Finish(double seconds)
{
    if (process_ != nullptr) {
        run_.finished = WaitForSingleObject(process_, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
        if (!run_.finished) {
            TerminateProcess(process_, 255);
            WaitForSingleObject(process_, INFINITE);
        }
        GetExitCodeProcess(process_, &run_.exitCode);
        CloseHandle(process_);
        process_ = nullptr;
    }
    for (std::thread &reader : readers_)
        if (reader.joinable())
            reader.join();
    return run_;
}

ChildRun RunChild(const std::string &program, double seconds, const Environment &environment,
                  const std::vector<std::string> &arguments)
{
    return Child(program, arguments, environment).Finish(seconds);
}

bool SameLines(const std::string &output, const std::string &expected)
{
    if (output == expected)
        return true;
    std::string converted;
    for (char c : expected) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return output == converted;
}

}  // namespace zorwin
