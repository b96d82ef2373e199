// SPDX-License-Identifier: MIT
// zor.h's words for its errors, and the version.
#include "zor/core.h"

extern "C" {

// Any value not listed, positive or negative, gives "unknown error", so the result is never null.
// zor::ErrorCategory uses it as each Error's what() text.
const char* ZOR_CALL zor_strerror(int error)
{
    switch (error) {
    case 0: return "success";
    case ZOR_ERROR_INVALID: return "invalid argument";
    case ZOR_ERROR_NOT_FOUND: return "no board found";
    case ZOR_ERROR_ACCESS: return "permission denied";
    case ZOR_ERROR_BUSY: return "the board is busy: another program holds its lock";
    case ZOR_ERROR_NO_ANSWER: return "no answer from the board";
    case ZOR_ERROR_GONE: return "the board is gone";
    case ZOR_ERROR_TIMEOUT: return "the pins did not reach their values in time";
    case ZOR_ERROR_IO: return "input/output error";
    case ZOR_ERROR_UNAVAILABLE: return "the system's HID support cannot be loaded";
    case ZOR_ERROR_NO_MEMORY: return "out of memory";
    case ZOR_ERROR_RELEASE: return "another release of the board, which this library does not drive";
    default: return "unknown error";
    }
}

// The system error that this thread's latest failure recorded; zor::detail::check passes it to
// each Error it throws.
int ZOR_CALL zor_system_error(void) { return zor::SystemError(); }

const char* ZOR_CALL zor_version(void) { return ZORIOLIB_VERSION_STRING; }

}  // extern "C"
