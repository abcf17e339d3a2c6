/*
 * Formats short trace texts and passes them to a single output shared by the whole process.
 * debugPrint builds the text and debugOutput delivers it, either to an installed function or to
 * standard error. One lock covers both the delivery and the exchange of the output. The check for
 * a debugger is made only on the way to standard error, so an installed function receives every
 * text.
 */
#include "log/debugprint.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr size_t kMaxFormattedBytes = 2048;

std::mutex &outputLock()
{
    static std::mutex lock;
    return lock;
}

DebugOutput &installedOutput()
{
    // Read or change this only with outputLock held. Being built on first use, it also serves
    // traces made during static initialisation.
    static DebugOutput output;
    return output;
}

// Linux names the tracing process in this file: "TracerPid:" followed by 4242 means attached, 0
// means not. strtol skips the blank space before the number. If the file cannot be opened, the
// answer is no.
bool debuggerAttached()
{
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

void writeToStandardError(std::string_view text)
{
    if (!debuggerOutputEnabled())
        return;
    // A debugger view shows each trace apart; on a terminal that takes a line end.
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Drops a multi-byte UTF-8 sequence that the cut left incomplete at the end.
void trimIncompleteUtf8(std::string &text)
{
    // Example: a text cut after E6 94, the first two bytes of a three-byte character. One
    // continuation byte is counted, the lead E6 expects three bytes, and 1 + 1 is less than 3, so
    // both bytes go.
    size_t lead = text.size();
    size_t continuation = 0;
    while (lead > 0 && continuation < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0)
        return;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    size_t expected = 1;
    if ((first & 0xE0) == 0xC0)
        expected = 2;
    else if ((first & 0xF0) == 0xE0)
        expected = 3;
    else if ((first & 0xF8) == 0xF0)
        expected = 4;
    if (expected > 1 && continuation + 1 < expected)
        text.resize(lead - 1);
}

} // namespace

bool debuggerOutputEnabled()
{
    const char *flag = std::getenv("LECTERN_DEBUG");
    // Only the exact value "1" counts; with any other value the debugger check decides.
    if (flag && std::strcmp(flag, "1") == 0)
        return true;
    return debuggerAttached();
}

void debugOutput(std::string_view text)
{
    std::lock_guard<std::mutex> guard(outputLock());
    if (installedOutput())
        installedOutput()(text);
    else
        writeToStandardError(text);
}

DebugOutput setDebugOutput(DebugOutput output)
{
    std::lock_guard<std::mutex> guard(outputLock());
    DebugOutput previous = std::move(installedOutput());
    installedOutput() = std::move(output);
    return previous;
}

void debugPrint(const char *tag, const char *function, const char *format, ...)
{
    std::string formatted;
    // A null format or a formatting error leaves this empty, and the trace still goes out with its
    // tag and function.
    if (format) {
        char buffer[kMaxFormattedBytes + 1];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (length > 0) {
            // vsnprintf returns the full length, not the stored one: for 3000 bytes the buffer
            // holds 2048, and reading 3000 would run past it. Only a text that was really cut is
            // trimmed afterwards.
            formatted.assign(buffer, std::min(static_cast<size_t>(length), kMaxFormattedBytes));
            if (static_cast<size_t>(length) > kMaxFormattedBytes)
                trimIncompleteUtf8(formatted);
        }
    }
    std::string text;
    text.reserve(formatted.size() + 64);
    text += tag ? tag : "";
    text += "\xE3\x80\x90"; // 【
    text += function ? function : "";
    text += "\xE3\x80\x91 "; // 】 and one blank
    text += formatted;
    debugOutput(text);
}
