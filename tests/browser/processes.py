"""Child processes that end with the driver: each in a process group of its own, killed by the
kernel if the driver dies first, and stopped group and all."""
import ctypes
import fcntl
import functools
import os
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent(child_fds):
    os.setpgid(0, 0)
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    # Out of the way first, so that no source is overwritten before it is copied.
    high = [(fcntl.fcntl(source, fcntl.F_DUPFD, 100), target) for target, source in child_fds.items()]
    for copy, target in high:
        os.dup2(copy, target)


def start_process(argv, child_fds=None, **kwargs):
    """child_fds maps descriptor numbers of the child to the parent's descriptors it gets there."""
    child_fds = child_fds or {}
    return subprocess.Popen(argv, preexec_fn=functools.partial(_die_with_parent, child_fds),
                            pass_fds=tuple(child_fds), **kwargs)


def _stop_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def run_tied(argv, **kwargs):
    """Runs argv to its end and returns its status; if this process dies first, the child gets
    SIGTERM (see stop_on_sigterm), in the same process group, so Ctrl-C reaches it too."""
    return subprocess.Popen(argv, preexec_fn=_stop_with_parent, **kwargs).wait()


def stop_on_sigterm():
    """SIGTERM ends the run as Ctrl-C does: through every finally block, which stop the children."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, interrupt)


def stop_process(process, grace=3.0):
    """SIGTERM to the process's group, SIGKILL after the grace time; returns its exit status."""
    if process is None:
        return None
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    # What the group left behind goes too (Chromium's helpers, a server's workers).
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    return process.wait()
