"""Faults around the running server: clients that vanish mid-request, a
file-size limit and a full or read-only disk under an upload, and the server
killed mid-upload and started again. In every case the files stored before
stay intact and the failed request leaves no file under a stored name."""

import os
import re
import signal
import socket
import unittest

from harness import PLATFORM, Server, build_request, multipart_body, read_reply
from hostile_support import (UUID_RE, bind_read_only, log_line_problems, mount_tmpfs, private_mounts_available,
                             reset_close, server_limits, sha256_tree, unmount, upload_head, wait_until, walk_files)

FAILURE = b"Server failure, please try again later\n"
NO_SPACE = b"Not enough disk space on the server\n"


class FaultServer(unittest.TestCase):
    """A server with a few files stored before the fault, and checks on them."""

    config = {"LOG_LEVEL": "info"}

    def setUp(self):
        self.server = Server(self.config)
        self.addCleanup(self.server.cleanup)
        self.pub = self.server.path("uploads", "public")
        self.before_start()
        self.server.start(**self.popen())
        self.addCleanup(self.server.stop)
        self.earlier = self.store_earlier()

    def before_start(self):
        pass

    def popen(self):
        return {}

    def store_earlier(self):
        r = self.server.upload([("first.txt", b"first"), ("docs/report.pdf", os.urandom(300_000)),
                                ("docs/deeper/empty", b"")])
        self.assertEqual(r.status, 200)
        sums = sha256_tree(self.pub)
        self.assertEqual(len(sums), 3)
        return sums

    def assert_earlier_intact(self):
        now = sha256_tree(self.pub)
        self.assertEqual({k: now.get(k) for k in self.earlier}, self.earlier)

    def new_files(self):
        return sorted(set(walk_files(self.pub)) - set(self.earlier))

    def wait_settled(self):
        """Waits until the files of a failed request are gone again."""
        return wait_until(lambda: self.new_files() == [], timeout=10)

    def assert_serving(self):
        self.assertEqual(self.server.get("/files").status, 200)
        rel = next(k for k in self.earlier if k.startswith("docs/report.pdf"))
        folder, _, name = rel.rpartition("/")
        r = self.server.get("/download?folder=%s&file=%s" % (folder, name))
        self.assertEqual(r.status, 200)
        with open(os.path.join(self.pub, rel), "rb") as f:
            self.assertEqual(r.body, f.read())


def close(sock, how):
    if how == "reset":
        reset_close(sock)
    else:
        sock.close()


class Disconnects(FaultServer):
    """Clients that go away in the middle of the head, an upload or a download."""

    def store_earlier(self):
        sums = super().store_earlier()
        self.server.write_file("uploads/public/huge.bin", b"\0" * (64 * 1024 * 1024))
        sums["huge.bin"] = sha256_tree(self.pub)["huge.bin"]
        return sums

    def mid_head(self, how):
        s = self.server.connect()
        s.sendall(b"GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Partial: abc")
        close(s, how)

    def mid_upload(self, how, files, cut_in):
        """Sends part of an upload, waits until the file named cut_in is being
        written, then goes away."""
        body, ctype = multipart_body(files)
        s = self.server.connect()
        s.sendall(upload_head(ctype, len(body)))
        cut = body.index(cut_in.encode()) + 2_000_000
        s.sendall(body[:cut])
        written = wait_until(lambda: any(f.startswith(cut_in) and f.endswith(".tmp") and
                                         os.path.getsize(os.path.join(self.pub, f)) > 0
                                         for f in walk_files(self.pub)))
        close(s, how)
        self.assertTrue(written, "the upload never reached the disk")

    def before_body(self, how):
        body, ctype = multipart_body([("waiting.bin", b"w" * 1000)])
        s = self.server.connect()
        s.sendall(upload_head(ctype, len(body))[:-2] + b"Expect: 100-continue\r\n\r\n")
        reply, _ = read_reply(s, head_only=True)
        self.assertEqual(reply.status, 100)
        close(s, how)

    def mid_download(self, how):
        logged = self.server.out().count("Tryed to download file")
        s = self.server.connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(build_request("GET", "/download?file=huge.bin"))
        got = b""
        while len(got) < 65536:
            got += s.recv(65536)
        close(s, how)
        self.assertTrue(wait_until(lambda: self.server.out().count("Tryed to download file") > logged, timeout=20))

    def test_disconnects(self):
        big = os.urandom(5_000_000)
        rows = [
            ("mid-head, orderly close", lambda: self.mid_head("close")),
            ("mid-head, reset", lambda: self.mid_head("reset")),
            ("mid-upload of the only file, orderly close",
             lambda: self.mid_upload("close", [("only.bin", big)], "only.bin")),
            ("mid-upload of the third file, reset",
             lambda: self.mid_upload("reset", [("one.bin", b"1" * 5000), ("two.bin", b"2"),
                                               ("three.bin", big)], "three.bin")),
            ("after 100 Continue, before the body, orderly close", lambda: self.before_body("close")),
            ("after 100 Continue, before the body, reset", lambda: self.before_body("reset")),
            ("mid-download, orderly close", lambda: self.mid_download("close")),
            ("mid-download, reset", lambda: self.mid_download("reset")),
        ]
        for name, action in rows:
            with self.subTest(name):
                action()
                self.assertTrue(self.wait_settled(), self.new_files())
                self.assert_earlier_intact()
                self.assert_serving()
        self.assertEqual(log_line_problems(self.server), [])


class FileSizeLimit(FaultServer):
    """The server may write at most 1 MB into one file (RLIMIT_FSIZE), as on a
    disk that fills up; SIGXFSZ is ignored, so writes fail with EFBIG."""

    LIMIT = 1_000_000
    ignore_signal = True

    def popen(self):
        # The server's standard output is a file too: it has the same limit.
        return {"preexec_fn": server_limits(fsize=self.LIMIT, ignore_xfsz=self.ignore_signal),
                "restore_signals": False}

    def test_writes_beyond_the_limit_fail_cleanly(self):
        rows = [
            ("only file over the limit", [("big.bin", os.urandom(2 * self.LIMIT))]),
            ("second file over the limit", [("small.txt", b"small"), ("big.bin", os.urandom(2 * self.LIMIT))]),
            ("one byte over the limit", [("edge.bin", b"e" * (self.LIMIT + 1))]),
        ]
        for name, files in rows:
            if self.server.proc.poll() is not None:
                break
            with self.subTest(name):
                try:
                    r = self.server.upload(files)
                except OSError as e:
                    self.server.proc.wait(timeout=10)
                    self.fail("no reply (%s); the server ended with status %s" % (e, self.server.proc.returncode))
                self.assertEqual((r.status, r.body), (500, FAILURE))
                self.assertEqual(self.new_files(), [])
                self.assert_earlier_intact()
                self.assert_serving()
        self.assertIsNone(self.server.proc.poll(), "the server ended")
        self.assertEqual(self.server.wait_log("Cant write bytes to file")["level"], "ERROR")
        r = self.server.upload([("at_limit.bin", b"a" * self.LIMIT)])
        self.assertEqual(r.status, 200)
        (stored,) = self.new_files()
        self.assertRegex(stored, r"^at_limit\.bin_%s$" % UUID_RE)
        self.assertEqual(os.path.getsize(os.path.join(self.pub, stored)), self.LIMIT)


class FileSizeLimitWithDefaultSignal(FileSizeLimit):
    """The same limit, but the server is started with the default action of
    SIGXFSZ (ending the process): the server has to survive an oversized
    upload on its own."""

    ignore_signal = False

    def before_start(self):
        PLATFORM.skip_unless(self, "signals")


class MountedFaults(FaultServer):
    """Faults that need a mount: run in a private mount namespace of this test
    process, so the rest of the machine never sees them."""

    def before_start(self):
        PLATFORM.skip_unless(self, "mounts")
        if not private_mounts_available():
            self.skipTest("no private mount namespace here (needs privilege)")

    def mount(self, how, *args):
        how(self.pub, *args)
        self.addCleanup(unmount, self.pub)


class ReadOnlyUserFolder(MountedFaults):
    """The user folder becomes read-only after files were stored (a read-only
    bind mount: as root, permission bits would not stop the server)."""

    def test_uploads_fail_and_reading_goes_on(self):
        self.mount(bind_read_only)
        rows = [
            ("into the user folder", "new.txt", "Cant create uploaded file"),
            ("into an existing folder", "docs/new.txt", "Cant create uploaded file"),
            ("into a new folder", "fresh/new.txt", "Cant create file path folders"),
        ]
        for name, file_name, message in rows:
            with self.subTest(name):
                r = self.server.upload([(file_name, b"data")])
                self.assertEqual((r.status, r.body), (500, FAILURE))
                self.server.wait_log(message)
                self.assertEqual(self.new_files(), [])
                self.assert_earlier_intact()
                self.assert_serving()


class FullDisk(MountedFaults):
    """The user folder is a 2 MB file system that fills up mid-upload."""

    def before_start(self):
        super().before_start()
        os.makedirs(self.pub)
        self.mount(mount_tmpfs, 2 * 1024 * 1024)

    def test_full_disk_fails_the_upload_and_frees_the_space(self):
        for name, files in (("only file", [("fill.bin", os.urandom(3_000_000))]),
                            ("after a stored file", [("ok.txt", b"ok"), ("fill.bin", os.urandom(3_000_000))])):
            with self.subTest(name):
                r = self.server.upload(files)
                self.assertEqual((r.status, r.body), (500, FAILURE))
                self.assertEqual(self.new_files(), [])
                self.assert_earlier_intact()
                self.assert_serving()
        self.server.wait_log("Cant write bytes to file")
        # The space of the failed uploads is free again.
        r = self.server.upload([("fits.bin", os.urandom(1_000_000))])
        self.assertEqual(r.status, 200)


class DiskReserve(MountedFaults):
    """MIN_FREE_SPACE on a 24 MiB file system: uploads that would pass the
    reserve are refused before their bodies are read, or stopped once the
    free space falls under it while they stream, and leave nothing."""

    config = {"LOG_LEVEL": "info", "MIN_FREE_SPACE": "12"}

    def before_start(self):
        super().before_start()
        os.makedirs(self.pub)
        self.mount(mount_tmpfs, 24 * 1024 * 1024)

    def free(self):
        st = os.statvfs(self.pub)
        return st.f_bavail * st.f_frsize

    def test_uploads_stop_at_the_reserve(self):
        # Fits: about 25 MB free, 12 MB kept.
        self.assertEqual(self.server.upload([("fits.bin", os.urandom(4_000_000))]).status, 200)
        self.earlier = sha256_tree(self.pub)

        # Declared too large: answered at once, before any byte of the body.
        body, ctype = multipart_body([("big.bin", os.urandom(12_000_000))])
        with self.server.connect(timeout=10) as s:
            s.sendall(build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(body)),
                                                        "Expect": "100-continue"}))
            reply, _ = read_reply(s)
        self.assertEqual((reply.status, reply.body), (507, NO_SPACE))
        self.assertEqual(self.new_files(), [])
        self.server.wait_log("Not enough disk space on the server")

        # Fits when declared, but the disk fills from elsewhere while it streams.
        body, ctype = multipart_body([("first.bin", b"x" * 1000), ("second.bin", os.urandom(6_000_000))])
        with self.server.connect(timeout=10) as s:
            s.sendall(build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(body))}))
            s.sendall(body[:2_000_000])
            wait_until(lambda: any(f.endswith(".tmp") for f in walk_files(self.pub)), timeout=10)
            filler = os.path.join(self.pub, "filler")
            with open(filler, "wb") as f:
                f.write(b"\0" * (self.free() - 11_000_000))
            try:
                s.sendall(body[2_000_000:])
            except OSError:
                pass  # the server may stop reading once it has answered
            reply, _ = read_reply(s)
        self.assertEqual((reply.status, reply.body), (507, NO_SPACE))
        os.remove(filler)
        self.assertTrue(self.wait_settled(), self.new_files())
        self.assert_earlier_intact()
        self.assert_serving()


class KilledMidUpload(FaultServer):
    """The server is killed with SIGKILL while an upload is written and then
    started again on the same folder: the temporary file it left is removed at
    start, files stored before stay intact."""

    def send_until_on_disk(self, server, files, cut_in):
        """Sends files up to 2 MB into cut_in and waits until its temporary file
        has bytes; returns the open connection and that file's path."""
        body, ctype = multipart_body(files)
        s = server.connect()
        s.sendall(upload_head(ctype, len(body)))
        s.sendall(body[:body.index(cut_in.encode()) + 2_000_000])
        found = []

        def written():
            found[:] = [f for f in walk_files(self.pub)
                        if f.startswith(cut_in) and f.endswith(".tmp") and os.path.getsize(os.path.join(self.pub, f)) > 0]
            return bool(found)

        self.assertTrue(wait_until(written), "the upload never reached the disk")
        return s, body, found[0]

    def kill_during(self, files, cut_in):
        s, _, temporary = self.send_until_on_disk(self.server, files, cut_in)
        try:
            self.server.proc.send_signal(signal.SIGKILL)
            self.server.proc.wait(timeout=10)
        finally:
            s.close()
        self.assertIn(temporary, walk_files(self.pub))
        self.server.stop()
        self.server.start()
        return temporary

    def assert_after_restart(self, sent):
        """sent: original name -> bytes of the killed request."""
        self.assert_earlier_intact()
        self.assertTrue(wait_until(lambda: not any(f.endswith(".tmp") for f in self.new_files())),
                        "the temporary file of the killed process is still there: %s" % self.new_files())
        listing = self.server.get("/files")
        self.assertEqual(listing.status, 200)
        for rel in self.new_files():
            name = os.path.basename(rel)
            m = re.match(r"^(.*)_%s$" % UUID_RE, name)
            self.assertIsNotNone(m, rel)
            # A file under a stored name is always complete.
            with open(os.path.join(self.pub, rel), "rb") as f:
                self.assertEqual(f.read(), sent[m.group(1)], rel)
        r = self.server.upload([("after.txt", b"after restart")])
        self.assertEqual(r.status, 200)
        self.assert_serving()

    def test_killed_in_the_only_file(self):
        data = os.urandom(5_000_000)
        self.kill_during([("only.bin", data)], "only.bin")
        self.assert_after_restart({"only.bin": data})
        self.assertEqual([f for f in self.new_files() if f.startswith("only.bin")], [])

    def test_killed_in_the_third_file(self):
        sent = {"one.bin": b"1" * 5000, "two.bin": os.urandom(70_000), "three.bin": os.urandom(5_000_000)}
        self.kill_during(list(sent.items()), "three.bin")
        self.assert_after_restart(sent)

    def test_restart_leaves_another_instances_upload_alone(self):
        # A second instance in a folder of its own whose "uploads" is this one's.
        other = Server(self.config)
        self.addCleanup(other.cleanup)
        os.symlink(self.server.path("uploads"), other.path("uploads"))
        other.start()
        data = os.urandom(5_000_000)
        s, body, theirs = self.send_until_on_disk(other, [("theirs.bin", data)], "theirs.bin")
        with s:
            ours = self.kill_during([("ours.bin", os.urandom(5_000_000))], "ours.bin")
            self.assertTrue(wait_until(lambda: ours not in walk_files(self.pub)),
                            "the killed instance's temporary file is still there")
            self.assertIn(theirs, walk_files(self.pub))
            # The other instance's upload goes on and completes.
            s.sendall(body[body.index(b"theirs.bin") + 2_000_000:])
            reply, _ = read_reply(s)
        self.assertEqual(reply.status, 200)
        stored = [f for f in walk_files(self.pub) if f.startswith("theirs.bin_")]
        self.assertEqual(len(stored), 1, stored)
        with open(os.path.join(self.pub, stored[0]), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
