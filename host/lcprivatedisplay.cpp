/*
 * Starts Xvfb as a child process and points DISPLAY at it. The child reports the display number it
 * picked through a pipe, and start waits for that number before it returns. Since DISPLAY is set
 * only at the end, start has to run before the program opens its X connection. The destructor ends
 * the child, also after a start that failed once the child was running.
 */
#include "lcprivatedisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Empty entries are skipped: "/usr/bin::/bin" tries two folders. Looking before the fork lets
// start give the install hint; a failed exec would show only as a server that did not start.
bool onPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir
            = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

LcPrivateDisplay::~LcPrivateDisplay()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Reaps the child so that no zombie stays behind; this blocks until Xvfb has exited.
    waitpid(m_pid, &status, 0);
}

bool LcPrivateDisplay::start(const std::string &screen, std::string *error)
{
    if (!onPath("Xvfb")) {
        *error = "no display (DISPLAY is unset) and no Xvfb to start one; install it with: sudo apt-get "
                 "install xvfb";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // A host killed outright runs no destructor: the kernel then stops the server. The
        // parent may have gone before the request took effect.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(0);
        // The write end must survive exec: Xvfb writes the display number it chose to it.
        const int fd = dup(fds[1]);
        const std::string fdText = std::to_string(fd);
        std::vector<const char *> argv {"Xvfb",         "-displayfd", fdText.c_str(), "-screen",  "0",
                                        screen.c_str(), "-nolisten",  "tcp",          "-noreset", nullptr};
        // Xvfb's chatter (font paths, xkb) is not the host's output.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execvp("Xvfb", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    // With the parent's copy of the write end closed, the pipe reports end of file if Xvfb dies
    // early, and the loop below ends at once instead of waiting for the timeout.
    close(fds[1]);
    m_pid = pid;
    std::string number;
    pollfd waitFor {fds[0], POLLIN, 0};
    // Xvfb writes "N\n" once it accepts connections; give it ten seconds.
    while (number.find('\n') == std::string::npos && poll(&waitFor, 1, 10000) > 0) {
        // The number may arrive in pieces, such as "1" and then "2\n", so chunks are collected
        // until the newline. The timeout applies to each wait, not to the whole loop.
        char chunk[16];
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        number.append(chunk, size_t(got));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    // Only digits may go into the display name: "12\n" is trimmed to "12" and becomes ":12".
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        *error = "Xvfb did not start";
        return false;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}
