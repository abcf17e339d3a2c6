#include "log/logsink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

const unsigned char kByteOrderMark[] = {0xFF, 0xFE};

void createFolderChain(const QByteArray &path)
{
    // Every prefix that ends before a '/'; failures show up in the open that follows.
    for (int i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            ::mkdir(path.left(i).constData(), 0777);
    }
}

} // namespace

LogSink::LogSink(Logger *owner)
    : m_owner(owner)
{ }

LogSink::~LogSink()
{
    closeFileLocked();
}

bool LogSink::filter(uint32_t &targets, uint32_t &level) const
{
    targets &= m_targetMask.load(std::memory_order_relaxed);
    level &= m_levelMask.load(std::memory_order_relaxed);
    return targets != 0 && level != 0;
}

void LogSink::forward(uint32_t targets, uint32_t level, const char16_t *text, uint32_t length)
{
    m_owner->write(targets, level, text, length);
}

bool LogSink::openFileLocked()
{
    if (m_file)
        return true;
    if (m_path.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(m_path);

    bool writeMark = true;
    if (std::FILE *probe = std::fopen(path.constData(), "rbe")) {
        // 64 bits: a file past 4 GiB must not read as small.
        uint64_t size = 0;
        if (::fseeko(probe, 0, SEEK_END) == 0) {
            const off_t end = ::ftello(probe);
            size = end > 0 ? uint64_t(end) : 0;
        }
        std::fclose(probe);
        if (size < m_maxSize) {
            m_file = std::fopen(path.constData(), "a+be");
            // An empty file still needs its byte-order mark.
            writeMark = size == 0;
        } else {
            m_file = std::fopen(path.constData(), "w+be");
        }
    } else {
        createFolderChain(path);
        m_file = std::fopen(path.constData(), "a+be");
    }
    if (!m_file) {
        warnUnwritableLocked(errno);
        return false;
    }
    m_warnedUnwritable = false;
    if (writeMark) {
        std::fwrite(kByteOrderMark, 1, sizeof kByteOrderMark, m_file);
        std::fflush(m_file);
    }
    return true;
}

void LogSink::warnUnwritableLocked(int error)
{
    // Said once: lines are dropped until the file opens, and each line tries again.
    if (m_warnedUnwritable)
        return;
    m_warnedUnwritable = true;
    const std::string text = "Qx Lectern: the log file " + m_path.toStdString() + " cannot be written ("
        + std::strerror(error) + "); log lines are not kept\n";
    if (m_warning) {
        m_warning(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void LogSink::closeFileLocked()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void LogSink::writeFileLocked(std::u16string_view line)
{
    std::string bytes;
    bytes.resize(line.size() * 2);
    for (size_t i = 0; i < line.size(); ++i) {
        bytes[2 * i] = static_cast<char>(line[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(line[i] >> 8);
    }
    // One write per line: with the lock held, lines never interleave.
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    std::fflush(m_file);
}
