"""Starts the real sendarbor binary in a temporary folder on a free loopback
port and speaks raw HTTP to it.

The same tests run against the Linux program and, under Wine, against the
Windows one (sendarbor.exe): PLATFORM holds what differs between the two."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

BIN = os.environ.get("SENDARBOR_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "sendarbor")
# The same program with its time-outs and clean-up period cut to seconds:
# head 3 s, idle 2 s, stop grace 4 s, clean-up every second.
SHORT_BIN = os.environ.get("SENDARBOR_SHORT_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "sendarbor-short-timeouts")


class Platform:
    """What differs between the system the program is built for and Linux:
    how to start it, the separator of the paths it writes, and how it is
    asked to stop. A test that cannot run on a system skips itself there
    with skip_unless, which names the reason."""

    def __init__(self, binary):
        self.windows = binary.lower().endswith(".exe")
        # The program for another system runs through an emulator (Wine).
        self.emulator = os.environ.get("SENDARBOR_EMULATOR") or ("wine" if self.windows else "")
        self.sep = "\\" if self.windows else "/"
        # Under Wine a SIGINT reaches the program as the console's Ctrl-C
        # event (SIGTERM ends a Windows program at once).
        self.stop_signal = signal.SIGINT if self.windows else signal.SIGTERM
        self.stop_signal_name = "CTRL_C_EVENT" if self.windows else "SIGTERM"
        self._told = set()

    def command(self, binary):
        binary = os.path.abspath(binary)
        return [self.emulator, binary] if self.emulator else [binary]

    def path(self, rel):
        """A "/"-separated path as the program writes it."""
        return rel.replace("/", self.sep)

    # What Wine lacks, for the tests that need it.
    REASONS = {
        "links": "Wine shows Linux symbolic links as the files they lead to, and cannot make Windows ones",
        "fifos": "Windows has no named pipes in its file system",
        "limits": "Windows has no resource limits (open files, file size) to set for a process",
        "mounts": "the program under Wine does not see the mounts of a private mount namespace as Linux does",
        "signals": "Windows has no signals beyond the console's control events",
        "permissions": "Windows does not use the Linux permission bits",
        "send-queue": "Windows does not tell how much of a socket's send queue the peer has taken, so a reader"
                      " slower than the idle time-out per send buffer is cut",
        "tls": "the Windows program is built without a TLS library",
        "deep-paths": "Windows has no 4,096-byte limit on paths; under Wine, whose server checks every folder"
                      " on a path at each step, thousands of nested folders take minutes, and the limit is Linux's",
    }

    def skip_unless(self, test, feature):
        """Skips the whole test where feature is missing."""
        if self.windows:
            test.skipTest("not on Windows: " + self.REASONS[feature])

    def allows(self, feature):
        """Whether a test may use feature for part of its work here; where it
        may not, says once why that part is left out."""
        if not self.windows:
            return True
        if feature not in self._told:
            self._told.add(feature)
            print("\nleft out on Windows: %s: %s" % (feature, self.REASONS[feature]), file=sys.stderr)
        return False


PLATFORM = Platform(BIN)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Reply:
    def __init__(self, status, reason, headers, body, raw_head):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value) in order
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")


def read_reply(sock, head_only=False):
    """Reads one reply from sock; returns a Reply."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply head: %r" % buf)
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    version, status, reason = (lines[0].split(" ", 2) + [""])[:3]
    headers = [tuple(l.split(": ", 1)) for l in lines[1:]]
    reply = Reply(int(status), reason, headers, b"", head)
    if head_only or reply.status in (100, 204, 304):
        return reply, rest
    length = reply.header("Content-Length")
    if length is None:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        reply.body = rest
        return reply, b""
    length = int(length)
    while len(rest) < length:
        chunk = sock.recv(min(1 << 20, length - len(rest)))
        if not chunk:
            break
        rest += chunk
    reply.body, rest = rest[:length], rest[length:]
    return reply, rest


class Server:
    """One sendarbor process in its own temporary working folder."""

    def __init__(self, config=None, raw_config=None, port=None, keep_config_port=False, binary=None):
        self.dir = tempfile.mkdtemp(prefix="sendarbor-test-")
        self.binary = binary or BIN
        self.port = port or free_port()
        self.proc = None
        if raw_config is not None:
            self.write_file("config.conf", raw_config)
        else:
            lines = {"IP": "127.0.0.1", "PORT": str(self.port)}
            lines.update(config or {})
            text = "".join("%s=%s\n" % (k, v) for k, v in lines.items())
            self.write_file("config.conf", text)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_file(self, rel, data, mode="w"):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return p

    def start(self, wait=True, **popen):
        self.stdout = open(self.path(".stdout"), "wb")
        self.stderr = open(self.path(".stderr"), "wb")
        self.proc = subprocess.Popen(PLATFORM.command(self.binary), cwd=self.dir, stdout=self.stdout,
                                     stderr=self.stderr, stdin=subprocess.DEVNULL, **popen)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited with %s: %s %s" % (
                    self.proc.returncode, self.out(), self.err()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not start listening")

    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        for f in ("stdout", "stderr"):
            if hasattr(self, f):
                getattr(self, f).close()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def out(self):
        with open(self.path(".stdout"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def err(self):
        with open(self.path(".stderr"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log_records(self):
        """The JSON log lines written so far (the start line is skipped)."""
        records = []
        for line in self.out().splitlines():
            if line.startswith("{"):
                records.append(json.loads(line))
        return records

    def wait_log(self, msg, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for r in self.log_records():
                if r.get("msg") == msg:
                    return r
            time.sleep(0.05)
        raise AssertionError("no log line %r in %r" % (msg, self.out()))

    def connect(self, timeout=30):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def request(self, method, target, headers=None, body=b"", timeout=30):
        """Sends one request on a new connection and reads the reply."""
        with self.connect(timeout) as s:
            s.sendall(build_request(method, target, headers, body))
            reply, _ = read_reply(s, head_only=(method == "HEAD"))
            return reply

    def get(self, target, headers=None):
        return self.request("GET", target, headers)

    def upload(self, files, headers=None):
        """files: list of (filename, bytes[, extra part headers]); returns the reply."""
        body, ctype = multipart_body(files)
        h = {"Content-Type": ctype}
        h.update(headers or {})
        return self.request("POST", "/upload", h, body)

    def user_files(self):
        """Every file below uploads/public, as paths relative to it."""
        root = self.path("uploads", "public")
        found = []
        for dirpath, _, names in os.walk(root):
            for n in names:
                found.append(os.path.relpath(os.path.join(dirpath, n), root))
        return sorted(found)


def script_value(page, name):
    """The JSON literal written into a page script after `name:`."""
    m = re.search(r"\b%s:\s*" % re.escape(name), page)
    assert m, "no %s in page" % name
    value, _ = json.JSONDecoder().raw_decode(page, m.end())
    return value


def build_request(method, target, headers=None, body=b""):
    h = {"Host": "127.0.0.1"}
    h.update(headers or {})
    if body and not any(k.lower() in ("content-length", "transfer-encoding") for k in h):
        h["Content-Length"] = str(len(body))
    head = "%s %s HTTP/1.1\r\n" % (method, target)
    head += "".join("%s: %s\r\n" % (k, v) for k, v in h.items())
    return head.encode("utf-8") + b"\r\n" + (body or b"")


def multipart_body(files, boundary=None):
    boundary = boundary or "----sendarbortest" + uuid.uuid4().hex
    out = b""
    for item in files:
        name, data = item[0], item[1]
        extra = item[2] if len(item) > 2 else ""
        data = data.encode() if isinstance(data, str) else data
        disp = 'form-data; name="files"'
        if name is not None:
            disp += '; filename="%s"' % name
        out += ("--%s\r\nContent-Disposition: %s\r\n%sContent-Type: application/octet-stream\r\n\r\n"
                % (boundary, disp, extra)).encode("utf-8")
        out += data + b"\r\n"
    out += ("--%s--\r\n" % boundary).encode()
    return out, "multipart/form-data; boundary=%s" % boundary


class ServerTest(unittest.TestCase):
    """A test case with one server per test, stopped and removed afterwards."""

    config = None

    def setUp(self):
        self.server = Server(self.config).start()

    def tearDown(self):
        self.server.cleanup()
