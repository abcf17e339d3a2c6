"""A class on one machine for the browser test and benchmark: the media server (Janus, started by
deploy/janus/run.sh), a room made by the class-admin step, the viewer's web server
(deploy/viewer/run.sh, over TLS with its own certificate), a teacher's engine publishing the test
pattern, and headless Chromium.

Everything runs inside a network namespace of the run's own: the media server gathers no ICE
candidates on a loopback interface, so the namespace has a veth pair with 127.0.1.1/32 on one end,
and its fixed ports meet no other run's. The namespace has no name and ends with its last process.
"""
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

from cdp import Browser
from processes import run_tied, start_process, stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MEDIA_IFACE = "lcb0"
MEDIA_ADDR = "127.0.1.1"
# An address beyond loopback for servers that must bind one (documentation range, in the
# namespace only: nothing is sent to it).
OUTSIDE_ADDR = "192.0.2.10"
JANUS_WS = "127.0.0.1:8188"
JANUS_HTTP = "http://127.0.0.1:8088/janus"
VIEWER = "127.0.0.1:8443"
ROOM = 1234
TEACHER_UID = 1
_INSIDE = "LECTERN_BROWSER_NETNS"


def run_in_namespace(argv):
    """Runs argv again inside a new network namespace (and a user namespace when not root);
    returns its exit status, or None when already inside."""
    if os.environ.get(_INSIDE) == "1":
        return None
    unshare = ["unshare", "--net"]
    if os.geteuid() != 0:
        unshare += ["--user", "--map-root-user"]
    env = dict(os.environ, **{_INSIDE: "1"})
    return run_tied(unshare + ["--", sys.executable, *argv], env=env)


def set_up_network():
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", MEDIA_IFACE, "type", "veth", "peer", "name", "lcb1"],
                    ["ip", "addr", "add", f"{MEDIA_ADDR}/32", "dev", MEDIA_IFACE],
                    ["ip", "addr", "add", f"{OUTSIDE_ADDR}/32", "dev", "lcb1"],
                    ["ip", "link", "set", "lcb1", "up"],
                    ["ip", "link", "set", MEDIA_IFACE, "up"]):
        subprocess.run(command, check=True)


def read_pairs(path):
    pairs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.strip().split("=", 1)
                pairs[key] = value
    return pairs


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} not within {timeout} s")


def _answers_http(url):
    try:
        with urllib.request.urlopen(url, timeout=1):
            return True
    except OSError:
        return False


def _answers_tls(address):
    host, port = address.rsplit(":", 1)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection((host, int(port)), timeout=1) as raw:
            with context.wrap_socket(raw):
                return True
    except OSError:
        return False


class Lab:
    """A second network namespace (the far side, for the browser) joined to this one through a
    vde hub, with delay and jitter from a wirefilter on the far side's link and random loss from
    nftables there, both ways. Benchmarks only."""

    near_iface, far_iface = "lct0", "lct1"
    near_addr, far_addr = "10.78.0.1", "10.78.0.2"

    def __init__(self, folder, delay="0", loss=0):
        self.processes = []
        try:
            hub = os.path.join(folder, "hub")
            # Both vde programs end when their standard input does: a pipe kept open.
            self.processes.append(start_process(["vde_switch", "--hub", "--tap", self.near_iface, "--sock", hub],
                                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL))
            wait_until(lambda: _has_link(self.near_iface), 5, "the hub's tap")
            holder = start_process(["unshare", "--net", "--", "sleep", "infinity"])
            self.processes.append(holder)
            self.far_ns = f"/proc/{holder.pid}/ns/net"
            wait_until(lambda: os.readlink(self.far_ns) != os.readlink("/proc/self/ns/net"), 5, "the far side")
            self.processes.append(start_process([*self.far_prefix(), "wirefilter", "-v", f"{hub}:tap://{self.far_iface}",
                                                 "-d", delay], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            wait_until(lambda: _has_link(self.far_iface, self.far_prefix()), 5, "the far side's tap")
            for prefix, iface, addr in (((), self.near_iface, self.near_addr),
                                        (self.far_prefix(), self.far_iface, self.far_addr)):
                subprocess.run([*prefix, "ip", "link", "set", "lo", "up"], check=True)
                subprocess.run([*prefix, "ip", "addr", "add", f"{addr}/24", "dev", iface], check=True)
                subprocess.run([*prefix, "ip", "link", "set", iface, "up"], check=True)
            if loss:
                rules = (f"table inet lectern_lab {{\n"
                         f"  chain in {{ type filter hook input priority 0; iifname \"{self.far_iface}\" "
                         f"numgen random mod 100 < {loss} drop; }}\n"
                         f"  chain out {{ type filter hook output priority 0; oifname \"{self.far_iface}\" "
                         f"numgen random mod 100 < {loss} drop; }}\n}}\n")
                subprocess.run([*self.far_prefix(), "nft", "-f", "-"], input=rules.encode(), check=True)
            wait_until(lambda: subprocess.run([*self.far_prefix(), "ping", "-c", "1", "-W", "1", self.near_addr],
                                              stdout=subprocess.DEVNULL).returncode == 0, 10, "the far side's ping")
        except BaseException:
            self.close()
            raise

    def far_prefix(self):
        return ["nsenter", f"--net={self.far_ns}", "--"]

    def round_trip_ms(self, count=10):
        out = subprocess.run([*self.far_prefix(), "ping", "-c", str(count), "-i", "0.2", "-q", self.near_addr],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if "min/avg/max" in line:
                return float(line.split("=")[1].split("/")[1])
        return float("nan")

    def close(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []


def _has_link(name, prefix=()):
    return subprocess.run([*prefix, "ip", "link", "show", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Teacher:
    """The teacher's engine publishing the test pattern into the room."""

    def __init__(self, program, folder, environment, width=1280, height=720, fps=30):
        self.program = program
        self.folder = folder
        self.environment = environment
        self.size = (width, height, fps)
        self.process = None
        self.runs = 0

    def start(self, timeout=20.0, size=None):
        """Starts publishing, at a new (width, height, fps) when size is given."""
        self.runs += 1
        self.size = size or self.size
        width, height, fps = self.size
        env = dict(os.environ, CAMLET_USER_ID=str(TEACHER_UID), CAMLET_CAPTURE_WIDTH=str(width),
                   CAMLET_CAPTURE_HEIGHT=str(height), CAMLET_CAPTURE_FPS=str(fps),
                   CAMLET_LOG_FILE=os.path.join(self.folder, f"teacher-{self.runs}.log"))
        env.update(self.environment)
        env.pop("DISPLAY", None)
        with open(os.path.join(self.folder, f"teacher-{self.runs}.err"), "wb") as err:
            self.process = start_process([self.program], env=env, stdout=subprocess.PIPE, stderr=err)
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                line = self.process.stdout.readline().decode().strip()
                if not line:
                    break
                seen.append(line)
                if line == "publish 201":
                    return
        raise RuntimeError(f"the teacher did not publish within {timeout} s: {seen}")

    def stop(self, crash=False):
        """Stops publishing; crash=True kills the engine instead, leaving its publisher behind."""
        if crash and self.process:
            os.killpg(self.process.pid, signal.SIGKILL)
        status = stop_process(self.process, grace=5.0)
        if self.process:
            self.process.stdout.close()
        self.process = None
        return status


class Classroom:
    """The servers, the room and the teacher; close() stops every process it started."""

    def __init__(self, teacher_program, size=(1280, 720, 30), keep_folder=False, lab=None):
        """lab: a Lab whose far side the browser runs in, reaching the servers across its link."""
        self.lab = lab
        self.viewer = f"{lab.near_addr}:8443" if lab else VIEWER
        self.folder = tempfile.mkdtemp(prefix="lectern-browser-")
        self.keep_folder = keep_folder
        self.processes = []
        self.browser = None
        self.teacher = None
        try:
            self._start(teacher_program, size)
        except BaseException:
            self.close(failed=True)
            raise

    def _spawn(self, argv, log):
        # The child holds its own copy of the log's descriptor.
        with open(os.path.join(self.folder, log), "wb") as out:
            self.processes.append(start_process(argv, stdout=out, stderr=subprocess.STDOUT))

    def _start(self, teacher_program, size):
        janus_dir = os.path.join(self.folder, "janus")
        secrets = os.path.join(self.folder, "secrets")
        subprocess.run(["bash", os.path.join(ROOT, "deploy/janus/run.sh"), "secrets", secrets], check=True)
        self._spawn(["bash", os.path.join(ROOT, "deploy/janus/run.sh"), "origin", "--secrets", secrets,
                     "--media-iface", self.lab.near_iface if self.lab else MEDIA_IFACE, "--listen", "127.0.0.1", "--rtp-ports", "20000-20199",
                     "--dir", janus_dir], "janus.log")
        wait_until(lambda: _answers_http(JANUS_HTTP + "/info"), 15, "the media server")

        self.class_file = class_file = os.path.join(self.folder, "class.txt")
        subprocess.run([sys.executable, os.path.join(ROOT, "deploy/janus/class-admin.py"), "create",
                        "--server", janus_dir, "--secrets", secrets, "--room", str(ROOM),
                        "--students", "3", "--temporary", "--out", class_file],
                       check=True, stdout=subprocess.DEVNULL)
        self.room = read_pairs(class_file)

        viewer_dir = os.path.join(self.folder, "viewer")
        self._spawn(["bash", os.path.join(ROOT, "deploy/viewer/run.sh"), "--listen", self.viewer, "--tls",
                     "--janus", JANUS_WS, "--dir", viewer_dir], "viewer.log")
        wait_until(lambda: _answers_tls(self.viewer), 10, "the viewer's web server")
        with open(os.path.join(viewer_dir, "spki.txt")) as f:
            self.spki = f.read().strip()

        self.teacher = Teacher(teacher_program, self.folder, self.teacher_environment(), *size)
        self.teacher.start()
        self.browser = Browser([f"--ignore-certificate-errors-spki-list={self.spki}"],
                               log_path=os.path.join(self.folder, "chromium.log"),
                               prefix=self.lab.far_prefix() if self.lab else (), pipe=bool(self.lab))

    def teacher_environment(self):
        """The engine's settings of the room's teacher."""
        return {
            "CAMLET_PUBLISH_MODE": "webrtc",
            "CAMLET_WEBRTC_URL": f"ws://{JANUS_WS}",
            "CAMLET_WEBRTC_ROOM": self.room["room"],
            "CAMLET_WEBRTC_PIN": self.room["pin"],
            "CAMLET_WEBRTC_TOKEN": self.room["teacher_token"],
            "CAMLET_WEBRTC_ROOM_SECRET": self.room["room_secret"],
        }

    def student_link(self, n=1):
        """Student n's address as deploy/viewer/links.sh hands it out."""
        lines = subprocess.run(["bash", os.path.join(ROOT, "deploy/viewer/links.sh"), self.class_file,
                                f"https://{self.viewer}"], check=True, capture_output=True, text=True).stdout
        return dict(line.split(" ", 1) for line in lines.splitlines())[f"student_token_{n}"]

    def url(self, pin=None, token=None, room=None):
        pin = self.room["pin"] if pin is None else pin
        token = self.room["student_token_1"] if token is None else token
        room = self.room["room"] if room is None else room
        return f"https://{self.viewer}/?room={room}&pin={pin}#token={token}"

    def close(self, failed=False):
        if self.browser:
            self.browser.close()
            self.browser = None
        if self.teacher:
            self.teacher.stop()
            self.teacher = None
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []
        if failed or self.keep_folder:
            print(f"classroom: logs in {self.folder}", file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
