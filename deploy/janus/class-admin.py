#!/usr/bin/env python3
"""The class-admin step of the webrtc mode: makes a class's room on a Janus server started by
run.sh, with a pin and a secret of its own, and a token per user.

  class-admin.py create --server DIR --secrets FILE --room N --students K --out CLASSFILE
  class-admin.py create --server EDGEDIR --secrets FILE --like CLASSFILE
  class-admin.py tokens --server DIR --secrets FILE CLASSFILE...
  class-admin.py forward --server DIR --secrets FILE --edge EDGEDIR --class CLASSFILE --feed UID
  class-admin.py media --server DIR --secrets FILE

create writes CLASSFILE (mode 600): the room, its pin, the room secret (the teacher's, to reclaim
its room after a crash), the teacher's token and one token per student. Janus keeps tokens in
memory only: after a restart of the server, "tokens" gives it the tokens of the named classes
again (the room itself is kept in the server's folder). create --like makes the same room, with
the same pin, secret and tokens, on another server (an edge). forward feeds the teacher's
publisher (UID) of the origin's room into that room on an edge, as a remote publisher of
Janus's VideoRoom (RTP from the origin's address to the edge's media address), so students can
be spread over servers; run it again after the teacher publishes anew. media prints, per
WebRTC handle of the server (admin API), what loss repair it does: whether RTX is negotiated,
the retransmission queue, the round trip it measures, NACKs and retransmissions.

DIR is the folder run.sh printed or was given (--dir); its "endpoint" file names the server's
API. No secret, pin or token is ever printed: they go to CLASSFILE only.
"""
import argparse
import json
import os
import secrets as rnd
import sys
import urllib.request

VIDEOROOM = "janus.plugin.videoroom"


def fail(text):
    print("class-admin: " + text, file=sys.stderr)
    sys.exit(1)


def read_pairs(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                out[key.strip()] = value.strip()
    return out


class Server:
    def __init__(self, folder, secrets_file):
        endpoint = read_pairs(os.path.join(folder, "endpoint"))
        self.http = endpoint["http"]
        self.admin = endpoint["admin"]
        s = read_pairs(secrets_file)
        self.api_secret = s["api_secret"]
        self.admin_secret = s["admin_secret"]
        self.room_admin_key = s["room_admin_key"]
        self.session = None
        self.handle = None

    @staticmethod
    def post(url, body):
        body["transaction"] = rnd.token_hex(8)
        req = urllib.request.Request(url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read().decode())

    def api(self, body, path=""):
        body["apisecret"] = self.api_secret
        reply = self.post(self.http + path, body)
        if reply.get("janus") == "error":
            fail("Janus refused %s: %s" % (body.get("janus"), reply["error"].get("reason")))
        return reply

    def admin_call(self, body):
        body["admin_secret"] = self.admin_secret
        reply = self.post(self.admin, body)
        if reply.get("janus") == "error":
            fail("Janus refused %s: %s" % (body.get("janus"), reply["error"].get("reason")))
        return reply

    def videoroom(self, body):
        if self.session is None:
            self.session = self.api({"janus": "create"})["data"]["id"]
            self.handle = self.api({"janus": "attach", "plugin": VIDEOROOM},
                                   "/%d" % self.session)["data"]["id"]
        reply = self.api({"janus": "message", "body": body}, "/%d/%d" % (self.session, self.handle))
        data = reply.get("plugindata", {}).get("data", {})
        return data

    def add_tokens(self, tokens, plugins):
        for t in tokens:
            self.admin_call({"janus": "add_token", "token": t, "plugins": plugins})

    def close(self):
        if self.session is not None:
            self.api({"janus": "destroy"}, "/%d" % self.session)
            self.session = None


def make_token():
    return rnd.token_urlsafe(24)


def cmd_create(a):
    srv = Server(a.server, a.secrets)
    if a.like:
        c = read_pairs(a.like)
        room, pin, room_secret = int(c["room"]), c["pin"], c["room_secret"]
        teacher = c["teacher_token"]
        students = [v for k, v in c.items() if k.startswith("student_token_")]
    else:
        if not a.out or a.room is None:
            fail("create takes --room and --out, or --like CLASSFILE")
        if os.path.exists(a.out):
            fail(a.out + " exists; remove it first")
        room = a.room
        pin = rnd.token_urlsafe(12)
        room_secret = rnd.token_urlsafe(18)
        teacher = make_token()
        students = [make_token() for _ in range(a.students)]
    srv.add_tokens([teacher] + students, [VIDEOROOM])
    data = srv.videoroom({
        "request": "create", "room": room, "admin_key": srv.room_admin_key,
        "description": "lectern class %d" % room, "secret": room_secret, "pin": pin,
        "is_private": True, "publishers": 1, "bitrate": a.bitrate, "bitrate_cap": True,
        "fir_freq": 0, "videocodec": "h264", "audiocodec": "opus",
        "allowed": [teacher] + students, "permanent": a.permanent,
    })
    srv.close()
    if data.get("videoroom") != "created":
        fail("the room was not created: %s" % (data.get("error") or data))
    if a.like:
        print("class-admin: room %d made like %s" % (room, a.like))
        return
    fd = os.open(a.out, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("room=%d\npin=%s\nroom_secret=%s\nteacher_token=%s\n" % (room, pin, room_secret, teacher))
        for i, t in enumerate(students, 1):
            f.write("student_token_%d=%s\n" % (i, t))
    print("class-admin: room %d with %d student tokens; details in %s" % (room, a.students, a.out))


def class_tokens(path):
    c = read_pairs(path)
    return [v for k, v in c.items() if k == "teacher_token" or k.startswith("student_token_")]


def cmd_tokens(a):
    srv = Server(a.server, a.secrets)
    n = 0
    for path in a.classes:
        tokens = class_tokens(path)
        srv.add_tokens(tokens, [VIDEOROOM])
        c = read_pairs(path)
        data = srv.videoroom({"request": "allowed", "action": "add", "room": int(c["room"]),
                              "secret": c["room_secret"], "allowed": tokens})
        if data.get("videoroom") != "success":
            fail("room %s took no tokens: %s" % (c["room"], data.get("error") or data))
        n += len(tokens)
    srv.close()
    print("class-admin: %d tokens given to the server again" % n)


def cmd_forward(a):
    c = read_pairs(a.klass)
    room, room_secret = int(c["room"]), c["room_secret"]
    origin = Server(a.server, a.secrets)
    edge = Server(a.edge, a.secrets)
    media = read_pairs(os.path.join(a.edge, "endpoint")).get("media")
    if not media:
        fail("the edge was started without --media-ip; forward needs the address it receives on")
    # A forwarder left from the teacher's previous publishing goes first.
    edge.videoroom({"request": "remove_remote_publisher", "room": room, "id": a.feed, "secret": room_secret})
    data = edge.videoroom({"request": "add_remote_publisher", "room": room, "id": a.feed, "secret": room_secret,
                           "admin_key": edge.room_admin_key,
                           "display": "camlet-%d" % a.feed, "iface": media,
                           "streams": [{"type": "video", "mindex": 0, "mid": "0", "codec": "h264"}]})
    if data.get("videoroom") != "success":
        fail("the edge took no remote publisher: %s" % (data.get("error") or data))
    body = {"request": "publish_remotely", "room": room, "publisher_id": a.feed, "secret": room_secret,
            "admin_key": origin.room_admin_key, "remote_id": "edge-%s" % media, "host": media,
            "port": data["port"]}
    if data.get("rtcp_port"):
        body["rtcp_port"] = data["rtcp_port"]
    forwarded = origin.videoroom(body)
    origin.close()
    edge.close()
    if forwarded.get("videoroom") != "success":
        fail("the origin does not forward: %s" % (forwarded.get("error") or forwarded))
    print("class-admin: feed %d of room %d forwarded to the edge at %s" % (a.feed, room, media))


def cmd_media(a):
    srv = Server(a.server, a.secrets)
    sessions = srv.admin_call({"janus": "list_sessions"}).get("sessions", [])
    for session in sessions:
        handles = srv.admin_call({"janus": "list_handles", "session_id": session}).get("handles", [])
        for handle in handles:
            info = srv.admin_call({"janus": "handle_info", "session_id": session,
                                   "handle_id": handle}).get("info", {})
            for medium in info.get("webrtc", {}).get("media", {}).values():
                if medium.get("type") != "video":
                    continue
                rtcp = medium.get("rtcp", {}).get("main", {})
                stats = medium.get("stats", {})
                print("handle %d %s: send %s recv %s rtx-pt %s nack-queue-ms %s rtt %s ms, "
                      "nacks in %s out %s, retransmissions in %s, lost %s by-remote %s" % (
                          handle, info.get("plugin", "?"),
                          medium.get("direction", {}).get("send"), medium.get("direction", {}).get("recv"),
                          medium.get("codecs", {}).get("rtx-pt", "-"), medium.get("nack-queue-ms"),
                          rtcp.get("rtt", "-"), stats.get("in", {}).get("nacks", "-"),
                          stats.get("out", {}).get("nacks", "-"),
                          stats.get("in", {}).get("retransmissions", "-"), rtcp.get("lost", "-"),
                          rtcp.get("lost-by-remote", "-")))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("create")
    c.add_argument("--server", required=True)
    c.add_argument("--secrets", required=True)
    c.add_argument("--room", type=int)
    c.add_argument("--students", type=int, default=30)
    c.add_argument("--bitrate", type=int, default=2500000)
    c.add_argument("--temporary", dest="permanent", action="store_false")
    c.add_argument("--out")
    c.add_argument("--like")
    t = sub.add_parser("tokens")
    t.add_argument("--server", required=True)
    t.add_argument("--secrets", required=True)
    t.add_argument("classes", nargs="+")
    f = sub.add_parser("forward")
    f.add_argument("--server", required=True)
    f.add_argument("--secrets", required=True)
    f.add_argument("--edge", required=True)
    f.add_argument("--class", dest="klass", required=True)
    f.add_argument("--feed", type=int, required=True)
    m = sub.add_parser("media")
    m.add_argument("--server", required=True)
    m.add_argument("--secrets", required=True)
    a = p.parse_args()
    if a.cmd == "create" and a.room is not None and not 1 <= a.room < 2 ** 53:
        fail("--room: 1 to 2^53-1")
    {"create": cmd_create, "tokens": cmd_tokens, "forward": cmd_forward, "media": cmd_media}[a.cmd](a)


if __name__ == "__main__":
    main()
