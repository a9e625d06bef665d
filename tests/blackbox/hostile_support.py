"""Helpers for the hostile-input, fault and load tests: raw exchanges,
hand-made multipart bodies, tree checks, resource limits for the server
process, and private mounts for fault injection."""

import ctypes
import ctypes.util
import hashlib
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import time
import uuid

from harness import read_reply

UUID_RE = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"

# Files the harness itself keeps in the server's working folder.
HARNESS_FILES = {"config.conf", ".stdout", ".stderr"}


def exchange(server, data, timeout=10, head_only=False):
    """Sends raw bytes on a new connection and reads one reply; None when the
    server closes the connection without one. A hang raises socket.timeout."""
    with server.connect(timeout) as s:
        s.sendall(data)
        try:
            reply, _ = read_reply(s, head_only=head_only)
        except ConnectionError:
            return None
        return reply


def raw_multipart(dispositions, boundary=None):
    """A multipart body with one part per (raw Content-Disposition bytes, data)."""
    boundary = boundary or "----hostile" + uuid.uuid4().hex
    delimiter = b"--" + boundary.encode()
    pieces = []
    for disposition, data in dispositions:
        pieces += [delimiter, b"\r\nContent-Disposition: ", disposition,
                   b"\r\nContent-Type: application/octet-stream\r\n\r\n", data, b"\r\n"]
    pieces += [delimiter, b"--\r\n"]
    return b"".join(pieces), "multipart/form-data; boundary=" + boundary


def upload_raw(server, disposition, data=b"x", timeout=30):
    body, ctype = raw_multipart([(disposition, data)])
    return server.request("POST", "/upload", {"Content-Type": ctype}, body, timeout=timeout)


def upload_head(ctype, length):
    return ("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (ctype, length)).encode()


def entries_outside_user_folder(server):
    """Every file or folder in the server's working folder that is neither the
    harness's own nor the upload root, the user folder or something below it."""
    strays = []
    user_folder = os.path.join(server.dir, "uploads", "public")
    for dirpath, dirs, files in os.walk(server.dir):
        if user_folder in (os.path.join(dirpath, d) for d in dirs):
            dirs.remove("public")
        for name in dirs + files:
            rel = os.path.relpath(os.path.join(dirpath, name), server.dir)
            if rel not in HARNESS_FILES and rel != "uploads":
                strays.append(rel)
    return sorted(strays)


def sha256_tree(root):
    """Relative path -> sha256 of every regular file below root (links not followed)."""
    sums = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            p = os.path.join(dirpath, name)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            with open(p, "rb") as f:
                sums[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return sums


def log_line_problems(server):
    """Lines of standard output after the start line that are not one JSON
    object of the logger's shape."""
    problems = []
    for line in server.out().split("\n")[1:]:
        if line == "":
            continue
        try:
            record = json.loads(line)
        except ValueError:
            problems.append(line)
            continue
        if not isinstance(record, dict) or list(record)[:3] != ["time", "level", "msg"] \
                or record["level"] not in ("INFO", "ERROR"):
            problems.append(line)
    return problems


def wait_until(condition, timeout=10, interval=0.05):
    """Polls condition until it is true; returns its last value."""
    deadline = time.time() + timeout
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(interval)
        value = condition()
    return value


def fuse_python():
    """A Python that has the FUSE module, or None (with the reason)."""
    if not os.path.exists("/dev/fuse"):
        return None, "no /dev/fuse here"
    if shutil.which("fusermount3") is None and shutil.which("fusermount") is None:
        return None, "no fusermount"
    for python in ("/usr/bin/python3", shutil.which("python3")):
        if python and subprocess.run([python, "-c", "import fusepy"], capture_output=True).returncode == 0:
            return python, ""
    return None, "python3-fusepy is not installed"


def server_limits(fsize=None, nofile=None, ignore_xfsz=True, nofile_hard=False):
    """A preexec_fn that sets resource limits in the server process. With
    fsize, SIGXFSZ is ignored (ignore_xfsz) so that an oversized write fails
    with EFBIG, or set to its default action, which ends the process. With
    nofile_hard the hard open-files limit is lowered too, so that the server
    cannot raise its own. Use together with restore_signals=False."""
    def apply():
        if fsize is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore_xfsz else signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if nofile is not None:
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            soft = nofile if hard == resource.RLIM_INFINITY else min(nofile, hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, soft if nofile_hard else hard))
    return apply


def raise_own_nofile(wanted):
    """Raises this process's open-file limit towards wanted; returns the new soft limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= wanted:
        return soft
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return target


def socket_closed_by_peer(sock):
    """True when the peer has closed or reset the connection (non-blocking check).
    Any bytes the peer sent before closing are read and dropped."""
    try:
        while True:
            data = sock.recv(4096, socket.MSG_DONTWAIT)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def reset_close(sock):
    """Closes sock with a TCP reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


# Private mount namespace: mounts made here are seen by this process and the
# servers it starts, never by the rest of the machine, and vanish with it.

_CLONE_NEWNS = 0x00020000
_MS_RDONLY = 0x1
_MS_REMOUNT = 0x20
_MS_BIND = 0x1000
_MS_REC = 0x4000
_MS_PRIVATE = 0x40000
_MNT_DETACH = 0x2
_private = None


def _libc():
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
    return libc


def _mount(source, target, fstype, flags, data=None):
    libc = _libc()
    enc = lambda v: v.encode() if isinstance(v, str) else v
    if libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), target)


def private_mounts_available():
    """Moves this process into a private mount namespace once; False when the
    system does not allow it (no privilege, no namespaces)."""
    global _private
    if _private is None:
        try:
            libc = _libc()
            if libc.unshare(_CLONE_NEWNS) != 0:
                raise OSError(ctypes.get_errno(), "unshare")
            _mount(None, "/", None, _MS_REC | _MS_PRIVATE)
            _private = True
        except (OSError, AttributeError, TypeError):
            _private = False
    return _private


def bind_read_only(path):
    _mount(path, path, None, _MS_BIND)
    _mount(None, path, None, _MS_REMOUNT | _MS_BIND | _MS_RDONLY)


def mount_tmpfs(path, size_bytes):
    _mount("tmpfs", path, "tmpfs", 0, "size=%d" % size_bytes)


def unmount(path):
    if _libc().umount2(path.encode(), _MNT_DETACH) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), path)


def walk_files(root):
    """Every file below root as a path relative to it, without recursion (the
    trees may be deeper than Python's recursion limit); links not followed."""
    found, pending = [], [root]
    while pending:
        folder = pending.pop()
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for e in entries:
            if e.is_dir(follow_symlinks=False):
                pending.append(e.path)
            else:
                found.append(os.path.relpath(e.path, root))
    return sorted(found)


def remove_tree(path):
    """Removes a folder tree of any depth (shutil.rmtree recurses in Python)."""
    import subprocess
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=False)


class ReplyReader:
    """Reads consecutive replies from one connection, keeping the bytes that
    arrive beyond each reply for the next (pipelining)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed after %r" % self.buf[:200])
        self.buf += chunk

    def read(self, head_only=False):
        from harness import Reply
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        _, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        reply = Reply(int(status), reason, [tuple(l.split(": ", 1)) for l in lines[1:]], b"", head)
        if head_only or reply.status in (100, 204, 304):
            return reply
        length = int(reply.header("Content-Length") or 0)
        while len(self.buf) < length:
            self._fill()
        reply.body, self.buf = self.buf[:length], self.buf[length:]
        return reply
