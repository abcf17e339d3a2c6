// A private X server for a host started without a display: Xvfb on a free display number,
// stopped when this object goes, or by the kernel when the thread that started it ends (the host
// killed outright).
#ifndef LECTERN_HOST_LCPRIVATEDISPLAY_H
#define LECTERN_HOST_LCPRIVATEDISPLAY_H

#include <string>

#include <sys/types.h>

class LcPrivateDisplay
{
public:
    LcPrivateDisplay() = default;
    LcPrivateDisplay(const LcPrivateDisplay &) = delete;
    LcPrivateDisplay &operator=(const LcPrivateDisplay &) = delete;
    ~LcPrivateDisplay();

    // Starts Xvfb with one screen of the given size ("1280x800x24") and sets DISPLAY to it.
    // False with *error when there is no Xvfb or it does not come up.
    bool start(const std::string &screen, std::string *error);
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

#endif // LECTERN_HOST_LCPRIVATEDISPLAY_H
