// The engine's own log: one line per event, to standard error unless a log file is configured.
// Credentials never go into it: callers pass none.
#ifndef CAMLET_GST_ENGINELOG_H
#define CAMLET_GST_ENGINELOG_H

#include "camletexport.h"

#include <QString>

#include <functional>
#include <string>

namespace camlet::gst {

CAMLET_EXPORT void engineLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where lines go besides the file: tests read them. Returns the previous hook.
using EngineLogHook = std::function<void(const std::string &line)>;
CAMLET_EXPORT EngineLogHook setEngineLogHook(EngineLogHook hook);

// Texts that no log line may show, such as keys and passwords: each is written as "***" when a
// line (an element's error text, say) happens to contain it. The secrets stay registered for the
// process's life.
CAMLET_EXPORT void addEngineLogSecret(const QString &secret);

// An empty path means standard error.
CAMLET_EXPORT void setEngineLogFile(const QString &path);

} // namespace camlet::gst

#endif // CAMLET_GST_ENGINELOG_H
