// The narrow debug trace and the debugger output it goes to. Neither touches the logger.
#pragma once

#include <functional>
#include <string_view>

using DebugOutput = std::function<void(std::string_view text)>;

// Sends tag + "【" + function + "】 " + the formatted text (cut to 2,048 bytes) to the
// debugger output, in UTF-8. Callers pass "@@@:" as the tag.
void debugPrint(const char *tag, const char *function, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The debugger output: standard error, but only while a debugger is attached or
// LECTERN_DEBUG=1 is set (checked on every call, so attaching later works).
void debugOutput(std::string_view text);

// Replaces the debugger output, for tests; an empty function restores the system's.
// Returns the one that was installed. The output runs under a lock, so once this returns the
// previous output is no longer called; an output must not call debugOutput itself.
DebugOutput setDebugOutput(DebugOutput output);

bool debuggerOutputEnabled();
