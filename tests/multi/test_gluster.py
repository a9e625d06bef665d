"""Two sendarbor instances over one GlusterFS volume behind HAProxy, as two
machines of a cluster would run them (see cluster.py): what one stores the
other shows and serves at once; a restart, a kill, a dead brick, a cut or
hung mount and an orderly stop with a drain each leave every upload that was
answered 200 whole, nothing partial under a stored name, and no request
through the balancer failing once its health checks have seen the change.

Needs root, /dev/fuse, glusterfs-server, glusterfs-client and haproxy;
skipped otherwise. Run it as a program (python3 test_gluster.py): it enters
private namespaces first, so that nothing of it is left on the machine."""

import fcntl
import hashlib
import json
import os
import re
import signal
import sys
import threading
import time
import unittest
import urllib.parse
from datetime import datetime, timezone

import cluster
from cluster import Balancer, Gluster, Instance, request, upload, wait_for

sys.path.insert(0, os.path.join(cluster.ROOT, "tests", "blackbox"))
from harness import SHORT_BIN, build_request, multipart_body, read_reply, script_value  # noqa: E402

DRAIN = 3
BASE_CONFIG = {"LOG_LEVEL": "info", "DRAIN_SECONDS": str(DRAIN)}
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
MiB = 1024 * 1024


def query(**params):
    return urllib.parse.urlencode(params)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MiB), b""):
            h.update(chunk)
    return h.hexdigest()


def files_below(root, skip=(".glusterfs",)):
    """Every file below root, relative to it (a brick's own folder left out)."""
    found = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in skip]
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def stored_as(names, original):
    """The stored names of the upload of `original` among names."""
    return [n for n in names if re.fullmatch(re.escape(original) + "_" + UUID, os.path.basename(n))]


def log_time(record):
    """A log record's time in seconds (the fraction cut to microseconds)."""
    stamp = record["time"].rstrip("Z")
    whole, _, fraction = stamp.partition(".")
    return datetime.fromisoformat(whole + "." + (fraction + "000000")[:6]).replace(tzinfo=timezone.utc).timestamp()


def listing(port, folder):
    r = request(port, "GET", "/files?" + query(folder=folder))
    if r.status != 200:
        raise AssertionError("listing of %s on %d: %d %s" % (folder, port, r.status, r.text[:200]))
    return {e["OriginalName"]: e["Name"] for e in script_value(r.text, "entries")}


class Load:
    """Clients that keep sending listings, downloads and small uploads through
    the balancer until stopped, recording every answer."""

    def __init__(self, port, folder, download, clients=4):
        self.port, self.folder, self.download = port, folder, download
        self.stop_flag = threading.Event()
        self.results = []  # (what, status or the failure)
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.client, args=(n,)) for n in range(clients)]

    def client(self, n):
        i = 0
        while not self.stop_flag.is_set():
            i += 1
            kind = i % 3
            try:
                if kind == 0:
                    r = request(self.port, "GET", "/files?" + query(folder=self.folder), timeout=30)
                    what = "listing"
                elif kind == 1:
                    r = request(self.port, "GET", self.download, timeout=30)
                    what = "download"
                    if r.status == 200 and len(r.body) != MiB:
                        r.status = "short download (%d bytes)" % len(r.body)
                else:
                    r = upload(self.port, [("%s/load%d-%d.txt" % (self.folder, n, i), os.urandom(4096))], timeout=30)
                    what = "upload"
                result = r.status
            except OSError as e:
                what, result = ("request %d" % kind), "%s: %s" % (type(e).__name__, e)
            with self.lock:
                self.results.append((what, result))

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        for t in self.threads:
            t.join(60)

    def failures(self):
        with self.lock:
            return [r for r in self.results if r[1] != 200]


class Cluster(unittest.TestCase):
    """One volume, instances a and b, HAProxy in front; each test leaves them
    as it found them: both running, healthy and up in the balancer."""

    @classmethod
    def setUpClass(cls):
        why = cluster.missing_prerequisites()
        if why:
            raise unittest.SkipTest("GlusterFS tests skipped: " + why)
        if not cluster.in_namespaces():
            raise unittest.SkipTest("GlusterFS tests skipped: run as a program (python3 test_gluster.py), "
                                    "which enters private namespaces first")
        cls.root = cluster.make_root()
        cls.addClassCleanup(lambda: __import__("shutil").rmtree(cls.root, ignore_errors=True))
        cls.gluster = Gluster(cls.root)
        cls.addClassCleanup(cls.gluster.stop)
        cls.gluster.start()
        # The test's own view of the volume, as from a third machine.
        cls.observer = os.path.join(cls.root, "observer")
        cls.gluster.mount(cls.observer)
        cls.pub = os.path.join(cls.observer, "public")
        cls.a = Instance("a", cls.gluster, BASE_CONFIG)
        cls.addClassCleanup(cls.a.cleanup)
        cls.b = Instance("b", cls.gluster, BASE_CONFIG)
        cls.addClassCleanup(cls.b.cleanup)
        cls.a.start()
        cls.b.start()
        cls.balancer = Balancer(cls.root, [cls.a, cls.b])
        cls.addClassCleanup(cls.balancer.stop)
        cls.balancer.wait_states({"a": "UP", "b": "UP"})
        cls.front = cls.balancer.port

    def setUp(self):
        self.started = time.monotonic()
        self.began = time.time()

    def tearDown(self):
        # Whatever the case did, the next one finds both up.
        for i in (self.a, self.b):
            if i.uploads not in self.gluster.mounts or self.gluster.fuse_pid(i.uploads) is None:
                self.gluster.remount(i.uploads)
            if not i.running():
                i.start(binary=cluster.BIN, config=BASE_CONFIG)
        self.balancer.wait_states({"a": "UP", "b": "UP"})
        print("\n  %s: %.1f s" % (self.id().rsplit(".", 1)[1], time.monotonic() - self.started), file=sys.stderr)

    def assert_no_errors(self, *instances):
        """No ERROR line since the test began."""
        for i in instances:
            errors = [r for r in i.errors() if log_time(r) >= self.began]
            self.assertEqual(errors, [], "ERROR lines of instance " + i.name)

    def stream_upload(self, port, files):
        """Starts an upload of files on a connection of its own; returns the
        socket, the body and where the body's second half begins."""
        body, ctype = multipart_body(files)
        s = __import__("socket").create_connection(("127.0.0.1", port), timeout=120)
        self.addCleanup(s.close)
        s.sendall(("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                   % (ctype, len(body))).encode())
        return s, body

    def test_a_upload_through_the_balancer_is_listed_and_served_by_both_at_once(self):
        folder = "case-a"
        self.assertEqual(upload(self.front, [(folder + "/warm.txt", b"w")]).status, 200)
        # Both instances keep listing the folder meanwhile, so that their
        # mounts hold what they saw of the files while they were written.
        stop = threading.Event()

        def keep_listing():
            while not stop.is_set():
                for i in (self.a, self.b):
                    listing(i.port, folder)
        lister = threading.Thread(target=keep_listing)
        lister.start()
        try:
            for n in range(6):
                name = "file%d.bin" % n
                data = os.urandom(3 * MiB + n)
                r = upload(self.front, [(folder + "/" + name, data)])
                self.assertEqual(r.status, 200, r.text)
                for i in (self.a, self.b):
                    with self.subTest(file=name, instance=i.name):
                        listed = listing(i.port, folder)
                        self.assertIn(name, listed)
                        d = request(i.port, "GET", "/download?" + query(folder=folder, file=listed[name]))
                        self.assertEqual(d.status, 200)
                        self.assertEqual(d.header("Content-Length"), str(len(data)))
                        self.assertEqual(digest(d.body), digest(data))
        finally:
            stop.set()
            lister.join(60)
        self.assert_no_errors(self.a, self.b)

    def test_b_restart_of_one_leaves_the_upload_streaming_into_the_other_whole(self):
        folder = "case-b"
        files = [("%s/part%d.bin" % (folder, n), os.urandom(8 * MiB)) for n in range(3)]
        # A temporary file that nothing writes any more, as a killed process leaves it.
        dead = os.path.join(self.pub, folder, "left.bin_0f8fad5b-d9cb-469f-a165-70867728950e.tmp")
        os.makedirs(os.path.dirname(dead), exist_ok=True)
        with open(dead, "wb") as f:
            f.write(b"dead")
        s, body = self.stream_upload(self.b.port, files)
        middle = body.index(b'filename="%s/part1.bin"' % folder.encode()) + 4 * MiB
        s.sendall(body[:middle])
        writing = lambda: [n for n in files_below(os.path.join(self.pub, folder)) if n.startswith("part1.bin")]
        wait_for(lambda: any(n.endswith(".tmp") for n in writing()), 30, "b to write part1")

        # a restarts (drain, stop, start) and sweeps at start: the dead file
        # goes, the one b is writing stays.
        self.assertEqual(self.a.stop(), 0)
        self.a.start()
        wait_for(lambda: not os.path.exists(dead), 30, "a's start-up sweep")
        self.assertTrue(any(n.endswith(".tmp") for n in writing()), "a's sweep took b's upload")

        s.sendall(body[middle:])
        reply, _ = read_reply(s)
        self.assertEqual(reply.status, 200, reply.text)
        names = files_below(os.path.join(self.pub, folder))
        for name, data in files:
            stored = stored_as(names, os.path.basename(name))
            self.assertEqual(len(stored), 1, names)
            self.assertEqual(file_digest(os.path.join(self.pub, folder, stored[0])), digest(data))
        self.assertFalse([n for n in names if n.endswith(".tmp")], names)
        removed = [r["file"] for r in self.a.log() if r["msg"] == "Removed unfinished upload"]
        self.assertEqual(removed, ["uploads/public/%s/%s" % (folder, os.path.basename(dead))])
        self.assert_no_errors(self.a, self.b)

    def test_c_killed_mid_upload_leaves_nothing_partial_and_its_temporary_file_goes_at_start(self):
        folder = "case-c"
        whole = os.urandom(2 * MiB)
        files = [(folder + "/whole.bin", whole), (folder + "/cut.bin", os.urandom(16 * MiB))]
        s, body = self.stream_upload(self.a.port, files)
        s.sendall(body[:body.index(b'filename="%s/cut.bin"' % folder.encode()) + 4 * MiB])
        # Meanwhile b streams an upload of its own, which a's restart must leave alone.
        other = [(folder + "/other.bin", os.urandom(8 * MiB))]
        t, other_body = self.stream_upload(self.b.port, other)
        t.sendall(other_body[:4 * MiB])
        pub = os.path.join(self.pub, folder)
        wait_for(lambda: any(n.startswith("cut.bin") and n.endswith(".tmp") for n in files_below(pub)), 30,
                 "a to write cut.bin")
        wait_for(lambda: any(n.startswith("other.bin") and n.endswith(".tmp") for n in files_below(pub)), 30,
                 "b to write other.bin")

        self.a.kill()
        names = files_below(pub)
        # Stored names hold whole files only; the cut one is still a ".tmp".
        self.assertEqual([n for n in names if not n.endswith(".tmp")], stored_as(names, "whole.bin"))
        self.assertEqual(file_digest(os.path.join(pub, stored_as(names, "whole.bin")[0])), digest(whole))

        self.a.start(binary=cluster.BIN, config=BASE_CONFIG)
        wait_for(lambda: not any(n.startswith("cut.bin") for n in files_below(pub)), 30,
                 "a's start-up sweep to remove its dead temporary file")
        self.assertTrue(any(n.startswith("other.bin") and n.endswith(".tmp") for n in files_below(pub)),
                        "a's sweep took b's upload")
        t.sendall(other_body[4 * MiB:])
        reply, _ = read_reply(t)
        self.assertEqual(reply.status, 200)
        names = files_below(pub)
        self.assertFalse([n for n in names if n.endswith(".tmp")], names)
        self.assertEqual(file_digest(os.path.join(pub, stored_as(names, "other.bin")[0])), digest(other[0][1]))
        self.assert_no_errors(self.a, self.b)

    def test_d_auto_cleans_due_at_once_on_both_remove_each_old_file_once(self):
        folder_root = "case-d"
        pub = self.pub
        config = dict(BASE_CONFIG, AUTOCLEAN_OLD_FILES="1", DRAIN_SECONDS="0")
        self.a.stop()
        self.b.stop()
        old, fresh = set(), set()

        def plant(wave):
            three_days_ago = time.time() - 3 * 86400
            for folder in range(8):
                for n in range(15):
                    rel = "%s/w%d-%d/sub/old%02d.txt_0f8fad5b-d9cb-469f-a165-70867728950e" % (folder_root, wave,
                                                                                              folder, n)
                    path = os.path.join(pub, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(b"old")
                    os.utime(path, (three_days_ago, three_days_ago))
                    old.add(rel)
                rel = "%s/w%d-%d/new.txt_0f8fad5b-d9cb-469f-a165-70867728950e" % (folder_root, wave, folder)
                with open(os.path.join(pub, rel), "wb") as f:
                    f.write(b"new")
                fresh.add(rel)

        def left():
            return {os.path.join(folder_root, n) for n in files_below(os.path.join(pub, folder_root))}

        plant(0)
        # While a third machine holds the turn, neither instance cleans.
        with open(os.path.join(self.observer, ".autoclean.lock"), "a") as turn:
            fcntl.flock(turn, fcntl.LOCK_EX)
            for i in (self.a, self.b):
                i.start(binary=SHORT_BIN, config=config)
            time.sleep(3)  # two runs due on each
            self.assertEqual(len(left()), len(old) + len(fresh), "a run went ahead while another machine held the turn")
        # Listings of the folders being cleaned go on meanwhile, on both.
        stop = threading.Event()
        listed = []

        def keep_listing(i):
            while not stop.is_set():
                for wave_folder in ("w0-3/sub", "w1-5/sub", "w0-3", "w1-5"):
                    try:
                        listed.append(request(i.port, "GET", "/files?" + query(folder=folder_root + "/" + wave_folder)).status)
                    except OSError as e:
                        listed.append(str(e))
        listers = [threading.Thread(target=keep_listing, args=(i,)) for i in (self.a, self.b)]
        for t in listers:
            t.start()
        try:
            wait_for(lambda: left() == fresh, 60, "the first wave of old files to go")
            # A second wave while both run: due on both at the next tick again.
            plant(1)
            wait_for(lambda: left() == fresh, 60, "the second wave of old files to go")
            time.sleep(2.5)  # a few more runs each
        finally:
            stop.set()
            for t in listers:
                t.join(60)
        # A folder gone in the meantime answers 404; nothing else but 200.
        self.assertEqual([s for s in listed if s not in (200, 404)], [])
        removed = []
        for i in (self.a, self.b):
            records = i.log()
            self.assertEqual([r for r in records if r["level"] == "ERROR"], [], "instance " + i.name)
            removed += [r["file"] for r in records if r["msg"] == "Autoclean - removed file"]
        expected = ["uploads/public/" + rel for rel in old]
        self.assertEqual(len(removed), len(expected))
        self.assertEqual((sorted(set(removed) - set(expected)), sorted(set(expected) - set(removed))), ([], []))
        self.assertEqual(left(), fresh)
        for i in (self.a, self.b):
            self.assertEqual(i.stop(), 0)

    def test_e_uploads_answered_200_while_a_brick_is_down_are_whole_on_both_bricks_after_the_heal(self):
        folder = "case-e"
        sent = []  # (name, data, status)
        stop = threading.Event()
        marks = {}

        def uploads():
            n = 0
            while not stop.is_set():
                n += 1
                name = "u%03d.bin" % n
                data = os.urandom(MiB + n * 4099)
                try:
                    status = upload(self.front, [(folder + "/" + name, data)], timeout=60).status
                except OSError as e:
                    status = str(e)
                sent.append((name, data, status, time.monotonic()))

        streams = [threading.Thread(target=uploads)]
        for t in streams:
            t.start()
        try:
            time.sleep(1.5)
            marks["down"] = time.monotonic()
            self.gluster.kill_brick(self.gluster.bricks[1])
            time.sleep(4)
            marks["up"] = time.monotonic()
            self.gluster.start_bricks()
            time.sleep(1.5)
        finally:
            stop.set()
            for t in streams:
                t.join(120)
        self.gluster.heal()

        answered = [(name, data) for name, data, status, _ in sent if status == 200]
        during = [name for name, _, status, at in sent if status == 200 and marks["down"] < at < marks["up"]]
        self.assertTrue(during, "no upload was answered 200 while the brick was down: %s"
                        % [(n, s) for n, _, s, _ in sent])
        for brick in self.gluster.bricks:
            names = files_below(os.path.join(brick, "public", folder))
            for name, data in answered:
                with self.subTest(brick=brick, file=name):
                    stored = stored_as(names, name)
                    self.assertEqual(len(stored), 1, names)
                    self.assertEqual(file_digest(os.path.join(brick, "public", folder, stored[0])), digest(data))
            # What was not answered 200 left nothing under a stored name.
            failed = [name for name, _, status, _ in sent if status != 200]
            self.assertEqual([n for n in names if any(n.startswith(f) for f in failed)], [])

    def test_f_cut_or_hung_mount_fails_the_health_check_and_the_balancer_goes_around_it(self):
        folder = "case-f"
        self.assertEqual(upload(self.front, [(folder + "/there.bin", os.urandom(MiB))]).status, 200)
        fuse = self.gluster.mounts[self.a.uploads]

        # A hung mount: the check answers 503 after 2 s, later ones at once,
        # and the hang costs the server one thread, however many checks come.
        threads_before = _threads(self.a.pid)
        os.kill(fuse, signal.SIGSTOP)
        try:
            began = time.monotonic()
            r = request(self.a.port, "GET", "/healthz")
            took = time.monotonic() - began
            self.assertEqual((r.status, r.text), (503, "User folder does not answer: timed out after 2000 ms\n"))
            self.assertTrue(1.9 < took < 3.5, took)
            for _ in range(10):
                began = time.monotonic()
                self.assertEqual(request(self.a.port, "GET", "/healthz").status, 503)
                self.assertLess(time.monotonic() - began, 0.5)
            self.assertLessEqual(_threads(self.a.pid), threads_before + 1)
        finally:
            os.kill(fuse, signal.SIGCONT)
        wait_for(lambda: request(self.a.port, "GET", "/healthz").status == 200, 10, "a's mount to answer again")

        # An upload in progress when the mount is cut fails with a log line
        # and leaves no stored name; the check then says why, and HAProxy
        # takes a out.
        s, body = self.stream_upload(self.a.port, [(folder + "/cut.bin", os.urandom(8 * MiB))])
        s.sendall(body[:2 * MiB])
        pub = os.path.join(self.pub, folder)
        wait_for(lambda: any(n.startswith("cut.bin") for n in files_below(pub)), 30, "a to write cut.bin")
        self.gluster.cut(self.a.uploads)
        try:
            s.sendall(body[2 * MiB:])
            reply, _ = read_reply(s)
            self.assertEqual(reply.status, 500)
        except OSError:
            pass  # the server may close before it has read the rest
        # A write the FUSE client had in hand when it died fails with
        # ECONNABORTED, any later one with ENOTCONN.
        self.assertTrue(wait_for(lambda: [r for r in self.a.errors()
                                          if re.search("not connected|connection abort", r.get("error", ""))],
                                 10, "a's log line for the cut upload"))
        r = request(self.a.port, "GET", "/healthz")
        self.assertEqual(r.status, 503)
        self.assertIn("Transport endpoint is not connected", r.text)
        self.balancer.wait_states({"a": "DOWN", "b": "UP"})
        for n in range(30):
            target = ["/files?" + query(folder=folder), "/healthz", "/"][n % 3]
            self.assertEqual(request(self.front, "GET", target).status, 200, target)
            if n % 10 == 0:
                self.assertEqual(upload(self.front, [("%s/after%d.txt" % (folder, n), b"x")]).status, 200)
        self.assertEqual(stored_as(files_below(pub), "cut.bin"), [])

        # Mounted again, a answers again without a restart.
        self.gluster.remount(self.a.uploads)
        wait_for(lambda: request(self.a.port, "GET", "/healthz").status == 200, 10, "a's health after the remount")

    def test_g_orderly_stop_with_a_drain_under_load_fails_no_request(self):
        folder = "case-g"
        data = os.urandom(MiB)
        self.assertEqual(upload(self.front, [(folder + "/big.bin", data)]).status, 200)
        stored = listing(self.front, folder)["big.bin"]
        download = "/download?" + query(folder=folder, file=stored)
        with Load(self.front, folder, download) as load:
            time.sleep(1)
            self.a.server.proc.send_signal(signal.SIGTERM)
            self.balancer.wait_states({"a": "DOWN"}, timeout=DRAIN)
            self.assertEqual(self.a.server.proc.wait(timeout=60), 0)
            time.sleep(1)
        self.a.kill()
        self.assertGreater(len(load.results), 30)
        self.assertEqual(load.failures(), [])
        msgs = [r["msg"] for r in self.a.log()]
        self.assertLess(msgs.index("Draining server"), msgs.index("Stopping server"))
        self.assert_no_errors(self.a, self.b)

    def test_recipe_haproxy_configuration_is_valid(self):
        config = os.path.join(cluster.ROOT, "deploy", "haproxy.cfg")
        out = cluster.run(cluster.which("haproxy"), "-c", "-f", config)
        self.assertIn("Configuration file is valid", out)


def _threads(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


if __name__ == "__main__":
    if not cluster.missing_prerequisites() and not cluster.in_namespaces():
        cluster.enter_namespaces([sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    unittest.main(verbosity=2)
