/*
 * Formats, masks and writes the log lines. One LogState holds the hook, the file and the secrets
 * behind one mutex; engineLog() formats its text first, then masks, writes and calls the hook
 * under that mutex, so lines do not mix and the setters wait for a line in progress.
 */
#include "enginelog.h"

#include <QDateTime>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace camlet::gst {

namespace {

struct LogState
{
    std::mutex mutex;
    EngineLogHook hook;
    FILE *file = nullptr;
    std::vector<std::string> secrets;
};

LogState &state()
{
    static LogState s;
    return s;
}

} // namespace

void engineLog(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString()
        + " camlet[" + std::to_string(getpid()) + "]: " + text;

    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The search resumes after the three asterisks, so the mask is not searched again and the loop
    // ends even for a secret made of asterisks.
    for (const std::string &secret : s.secrets)
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 3))
            line.replace(at, secret.size(), "***");
    FILE *out = s.file ? s.file : stderr;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    // The mutex is still held: a hook that calls engineLog() or a setter would deadlock.
    if (s.hook)
        s.hook(line);
}

EngineLogHook setEngineLogHook(EngineLogHook hook)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::swap(s.hook, hook);
    return hook;
}

void addEngineLogSecret(const QString &secret)
{
    const std::string text = secret.toStdString();
    // An empty text would match at every position and keep the masking loop from ending.
    if (text.empty())
        return;
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::find(s.secrets.begin(), s.secrets.end(), text) == s.secrets.end())
        s.secrets.push_back(text);
}

void setEngineLogFile(const QString &path)
{
    LogState &s = state();
    // A file that cannot be opened gives null, so lines go to standard error as with an empty
    // path.
    FILE *file = path.isEmpty() ? nullptr : std::fopen(path.toLocal8Bit().constData(), "a");
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file)
        std::fclose(s.file);
    s.file = file;
}

} // namespace camlet::gst
