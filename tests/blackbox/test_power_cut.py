"""A success reply means the files survive a power cut: the server runs with
its uploads/ on a file system that keeps every change in memory until the
file or folder holding it is synced (power_cut_fs.py), and the power is cut
right after each 200: the server is killed, whatever was not synced is
dropped, and the machine is switched on again over what survived. Then
every file answered 200 is there whole under its stored name, and any other
file under a stored name (of a request that was not answered) is whole too;
a stale ".tmp" may stay, but never counts as stored nor is listed.

A sync that fails (the file system answers EIO) fails the upload with 500,
logs the error and leaves nothing of the request behind.

The file system's own rules are checked first, without FUSE, so that the
test cannot pass through a model that keeps too much.

The check is shown to fail when nothing is synced: over a disk that takes
syncs and keeps nothing, and, when SENDARBOR_NO_SYNC_BIN names a build made
with -DSENDARBOR_NO_SYNC=ON, with that build."""

import os
import re
import select
import shutil
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import BIN, PLATFORM, Server, build_request, multipart_body, script_value
from hostile_support import UUID_RE, fuse_python, wait_until
from power_cut_fs import Node, Tree

HERE = os.path.dirname(os.path.abspath(__file__))
POWER_CUT_FS = os.path.join(HERE, "power_cut_fs.py")
SKIP = "power-cut test skipped: "


# --- the file system's rules ----------------------------------------------------

def survivor_of(tree):
    """What a cut now leaves below /public: path -> contents (None: a folder)."""
    found = {}

    def walk(node, path):
        for name, child in node.entries.items():
            p = path + "/" + name
            found[p] = None if child.is_dir else bytes(child.data)
            if child.is_dir:
                walk(child, p)
    walk(tree.survivor().entries["public"], "")
    return found


def write(tree, path, data, sync=False):
    handle = tree.create(path, 0o644)
    tree.write(path, data, 0, handle)
    if sync:
        tree.fsync(path, 1, handle)
    tree.release(path, handle)


def sync_file(tree, path):
    handle = tree.open(path, os.O_RDONLY)
    tree.fsync(path, 1, handle)
    tree.release(path, handle)


def sync_folder(tree, path):
    handle = tree.opendir(path)
    tree.fsyncdir(path, 0, handle)
    tree.release(path, handle)


class PowerCutFileSystemRules(unittest.TestCase):
    """What survives a cut is exactly what was synced."""

    def new_tree(self):
        # public/old holds a durable file.
        tree = Tree(Node(stat.S_IFDIR | 0o755))
        tree.mkdir("/public", 0o755)
        write(tree, "/public/old", b"kept", sync=True)
        sync_folder(tree, "/public")
        sync_folder(tree, "/")
        return tree

    def test_only_synced_data_under_synced_names_survives(self):
        kept = {"/old": b"kept"}
        rows = [
            ("data synced, its name never", lambda t: write(t, "/public/a", b"1", sync=True), kept),
            ("name synced, data never",
             lambda t: (write(t, "/public/a", b"1"), sync_folder(t, "/public")), {**kept, "/a": b""}),
            ("data, then name", lambda t: (write(t, "/public/a", b"1", sync=True), sync_folder(t, "/public")),
             {**kept, "/a": b"1"}),
            ("bytes written after the data sync",
             lambda t: (write(t, "/public/a", b"1", sync=True), t.write("/public/a", b"2", 1, None),
                        sync_folder(t, "/public")),
             {**kept, "/a": b"1"}),
            ("a rename whose folder is not synced again leaves the old name",
             lambda t: (write(t, "/public/a.tmp", b"1", sync=True), sync_folder(t, "/public"),
                        t.rename("/public/a.tmp", "/public/a")),
             {**kept, "/a.tmp": b"1"}),
            ("a synced rename", lambda t: (write(t, "/public/a.tmp", b"1", sync=True),
                                           t.rename("/public/a.tmp", "/public/a"), sync_folder(t, "/public")),
             {**kept, "/a": b"1"}),
            ("a new folder whose parent is not synced",
             lambda t: (t.mkdir("/public/n", 0o755), write(t, "/public/n/a", b"1", sync=True),
                        sync_folder(t, "/public/n")),
             kept),
            ("a new folder synced in its parent, its own entries not",
             lambda t: (t.mkdir("/public/n", 0o755), write(t, "/public/n/a", b"1", sync=True),
                        sync_folder(t, "/public")),
             {**kept, "/n": None}),
            ("a new folder and its file, innermost first",
             lambda t: (t.mkdir("/public/n", 0o755), write(t, "/public/n/a", b"1", sync=True),
                        sync_folder(t, "/public/n"), sync_folder(t, "/public")),
             {**kept, "/n": None, "/n/a": b"1"}),
            ("a removal whose folder is not synced", lambda t: t.unlink("/public/old"), kept),
            ("a synced removal", lambda t: (t.unlink("/public/old"), sync_folder(t, "/public")), {}),
        ]
        for name, steps, expected in rows:
            with self.subTest(name):
                tree = self.new_tree()
                steps(tree)
                self.assertEqual(survivor_of(tree), expected)

    def test_cut_serves_and_saves_the_survivor(self):
        tree = self.new_tree()
        tree.mkdir("/public/n", 0o755)
        write(tree, "/public/n/a", b"synced", sync=True)
        sync_folder(tree, "/public/n")
        sync_folder(tree, "/public")
        write(tree, "/public/n/b", b"lost")
        tree.cut()
        self.assertEqual(tree.readdir("/public/n", None), [".", "..", "a"])
        folder = tempfile.mkdtemp(prefix="power-cut-state-")
        self.addCleanup(shutil.rmtree, folder)
        os.makedirs(os.path.join(folder, "stale"))
        tree.save(folder)
        self.assertEqual(survivor_of(Tree.load(folder)), {"/old": b"kept", "/n": None, "/n/a": b"synced"})


# --- the server over it ------------------------------------------------------------

class Machine:
    """A server whose uploads/ is the power-cut file system over store/."""

    def __init__(self, test, python, binary):
        self.test = test
        self.python = python
        self.server = Server({"LOG_LEVEL": "info"}, binary=binary)
        self.state = self.server.path("store")
        self.mount = self.server.path("uploads")
        self.public = os.path.join(self.mount, "public")
        self.fs = None
        os.makedirs(self.mount)
        self.server.write_file("store/public/old/kept.txt", b"there before")

    def power_on(self):
        self.mount_again()
        self.start_server()

    def mount_again(self):
        """Mounts store/ (what survived the last cut) as uploads/."""
        self.fs_log = open(self.server.path(".fs-stderr"), "ab")
        self.fs = subprocess.Popen([self.python, POWER_CUT_FS, self.state, self.mount], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=self.fs_log)
        if not wait_until(lambda: os.path.ismount(self.mount) or self.fs.poll() is not None, timeout=20) \
                or self.fs.poll() is not None:
            self.test.skipTest(SKIP + "the FUSE mount did not come up: " + self.fs_errors())

    def start_server(self):
        self.server.start(wait=False)
        self.server.wait_ready(timeout=30)

    def fs_errors(self):
        with open(self.server.path(".fs-stderr"), "rb") as f:
            return f.read().decode(errors="replace")

    def tell(self, command):
        """Sends the file system a command ("cut", "fail fsync", "heal"...)
        and waits for its answer."""
        self.fs.stdin.write(command.encode() + b"\n")
        self.fs.stdin.flush()
        ready, _, _ = select.select([self.fs.stdout], [], [], 30)
        self.test.assertTrue(ready, "the file system did not answer %r: %s" % (command, self.fs_errors()))
        self.test.assertEqual(self.fs.stdout.readline(), command.encode() + b" done\n", self.fs_errors())

    def power_cut(self):
        """Kills the server, drops what was not synced, and unmounts."""
        self.server.stop()
        self.tell("cut")
        self.unmount()

    def unmount(self):
        if self.fs is None:
            return
        tool = shutil.which("fusermount3") or shutil.which("fusermount")
        # The killed server's last handles may still be closing.
        wait_until(lambda: subprocess.run([tool, "-u", self.mount], capture_output=True).returncode == 0
                   or not os.path.ismount(self.mount), timeout=10, interval=0.1)
        if os.path.ismount(self.mount):
            subprocess.run([tool, "-u", "-z", self.mount], capture_output=True)
        try:
            self.fs.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fs.kill()
            self.fs.wait(timeout=10)
        for f in (self.fs.stdin, self.fs.stdout, self.fs_log):
            f.close()
        self.fs = None

    def cleanup(self):
        self.server.stop()
        self.unmount()
        self.server.cleanup()

    def entries(self):
        """Every file and folder below uploads/public, relative to it."""
        found = set()
        for folder, folders, names in os.walk(self.public):
            found.update(os.path.relpath(os.path.join(folder, n), self.public) for n in folders + names)
        return found

    def files(self):
        """Every file below uploads/public: path relative to it -> contents."""
        found = {}
        for folder, _, names in os.walk(self.public):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.public)] = f.read()
                except FileNotFoundError:
                    pass  # a stale temporary file that the server's start-up sweep took
        return found


class MachineCase(unittest.TestCase):
    """Uploads to a Machine, keeping what was sent and what was answered 200."""

    def setUp(self):
        if PLATFORM.windows:
            self.skipTest(SKIP + "FUSE is Linux's; the Windows build does not sync folders")
        python, why = fuse_python()
        if python is None:
            self.skipTest(SKIP + why)
        self.python = python
        self.sent = {}  # (folder, client name) -> contents, of every file sent
        self.answered = {}  # stored path -> contents, of every file answered 200
        self.expected = {"old/kept.txt": b"there before"}

    def machine(self, binary=None):
        machine = Machine(self, self.python, binary or BIN)
        self.addCleanup(machine.cleanup)
        return machine

    def files(self, wanted):
        """wanted: (path, size) -> the multipart files, each with its own bytes."""
        files = []
        for path, size in wanted:
            data = os.urandom(size)
            folder, _, name = path.rpartition("/")
            self.sent[(folder, name)] = data
            files.append((path, data))
        return files

    def upload(self, machine, wanted):
        """Uploads the files; on 200 records their stored names, read from the live tree."""
        r = machine.server.upload(self.files(wanted))
        self.assertEqual(r.status, 200, r.text + machine.server.out())
        live = machine.files()
        for path, _ in wanted:
            folder, _, name = path.rpartition("/")
            stored = [p for p in live if re.fullmatch(
                r"%s%s_%s" % (re.escape(folder + "/") if folder else "", re.escape(name), UUID_RE), p)]
            self.assertEqual(len(stored), 1, (path, sorted(live)))
            self.answered[stored[0]] = self.sent[(folder, name)]

    def problems(self, machine):
        """What the tree after the cut breaks: answered files missing or not
        whole, files under a stored name that are not a whole sent file."""
        found = machine.files()
        problems = []
        for path, data in sorted(dict(self.expected, **self.answered).items()):
            if path not in found:
                problems.append("answered 200, missing after the cut: " + path)
            elif found[path] != data:
                problems.append("answered 200, %d of %d bytes after the cut: %s" % (len(found[path]), len(data), path))
        for path, data in sorted(found.items()):
            if path in self.answered or path in self.expected or path.endswith(".tmp"):
                continue
            folder, _, name = path.rpartition("/")
            base = re.fullmatch(r"(.*)_%s" % UUID_RE, name)
            sent = self.sent.get((folder, base.group(1))) if base else None
            if sent is None:
                problems.append("a file nobody sent: " + path)
            elif data != sent:
                problems.append("not answered, %d of %d bytes under its stored name: %s" % (len(data), len(sent), path))
        return problems

    def cut_and_check(self, machine):
        """Cuts the power, mounts again, checks what survived before the
        server starts (and sweeps), and starts it."""
        machine.power_cut()
        machine.mount_again()
        self.assertEqual(self.problems(machine), [])
        survived = machine.files()
        machine.start_server()
        return survived

    def in_flight(self, machine, complete, partial):
        """Starts an upload of the complete files and half of the partial one,
        and returns its open connection once the complete ones are stored and
        the partial one is being written."""
        files = self.files(complete + [partial])
        body, ctype = multipart_body(files)
        cut = body.index(files[-1][1]) + len(files[-1][1]) // 2
        sock = machine.server.connect()
        self.addCleanup(sock.close)
        sock.sendall(build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(body))}))
        sock.sendall(body[:cut])
        folder, _, name = partial[0].rpartition("/")
        writing = os.path.join(machine.public, folder)

        def started():
            names = os.listdir(writing) if os.path.isdir(writing) else []
            ended = all(any(n.startswith(c[0].rpartition("/")[2] + "_") and not n.endswith(".tmp") for n in names)
                        for c in complete)
            return ended and any(n.startswith(name + "_") and n.endswith(".tmp") for n in names)
        self.assertTrue(wait_until(started, timeout=20), os.listdir(writing) + [machine.server.out()])
        return sock

    def listed(self, machine, folder):
        r = machine.server.get("/files?folder=" + urllib.parse.quote(folder, safe=""))
        self.assertEqual(r.status, 200, r.text)
        return {e["Name"] for e in script_value(r.text, "entries")}


class PowerCut(MachineCase):

    def test_answered_files_survive_a_cut_right_after_the_reply(self):
        machine = self.machine()
        machine.power_on()
        # New folders nested three deep beside an existing one, one request.
        self.upload(machine, [("top.txt", 1000), ("docs/new/deep/b1.bin", 200_000), ("docs/new/c1.bin", 70_000),
                              ("old/o1.txt", 10)])
        self.cut_and_check(machine)

        # Many small files and one that takes many writes.
        self.upload(machine, [("many/s%02d.txt" % i, 4096) for i in range(30)] + [("many/sub/big.bin", 3 << 20)])
        self.cut_and_check(machine)

        # A request still coming in when another one into the same folder is
        # answered: the cut takes the first while its second file is half
        # written.
        sock = self.in_flight(machine, [("docs/new/late1.bin", 64_000)], ("docs/new/late2.bin", 1 << 20))
        self.upload(machine, [("docs/new/d1.bin", 5000), ("docs/other/e1.bin", 5000)])
        survived = self.cut_and_check(machine)
        sock.close()
        # The answered request's folder sync made the half-written file's
        # temporary name durable: what the check above let pass was there.
        self.assertTrue([p for p in survived if re.fullmatch(r"docs/new/late2\.bin_%s\.tmp" % UUID_RE, p)], survived)
        # The listing shows the stored files and never the stale one.
        stored = {p.rpartition("/")[2] for p in survived if p.startswith("docs/new/") and p.count("/") == 2}
        self.assertEqual(self.listed(machine, "docs/new") - {"deep"}, {n for n in stored if not n.endswith(".tmp")})

        # The server works on over what the cut left, stale ".tmp" included.
        self.upload(machine, [("docs/new/f1.bin", 100_000), ("fresh/g1.bin", 1)])
        self.cut_and_check(machine)

    def test_without_syncs_answered_files_are_lost(self):
        # The check above must fail when nothing is synced: the server
        # built without its syncs, or a disk that takes syncs and keeps
        # nothing.
        rows = [
            ("a build without the syncs", os.environ.get("SENDARBOR_NO_SYNC_BIN"), None),
            ("a disk that ignores syncs", BIN, "ignore syncs"),
        ]
        for name, binary, command in rows:
            with self.subTest(name):
                if not binary:
                    self.skipTest("set SENDARBOR_NO_SYNC_BIN to a build made with -DSENDARBOR_NO_SYNC=ON")
                self.answered.clear()
                machine = self.machine(binary)
                machine.power_on()
                if command:
                    machine.tell(command)
                self.upload(machine, [("top.txt", 1000), ("docs/new/deep/b1.bin", 200_000), ("old/o1.txt", 10)])
                machine.power_cut()
                machine.mount_again()
                problems = self.problems(machine)
                self.assertNotEqual(problems, [], "the cut kept files that were never synced")
                self.assertIn("answered 200, missing after the cut: top.txt_", "\n".join(problems))

class FailingSync(MachineCase):
    """A sync that fails (the disk answers EIO) fails the upload: 500, the
    error logged, and nothing of the request left, neither its files nor the
    folders it made; once the disk is well again uploads are stored (and
    survive a cut) as before."""

    def test_a_failed_sync_fails_the_upload_and_leaves_nothing(self):
        machine = self.machine()
        machine.power_on()
        before = machine.entries()
        rows = [
            ("a file's data", "fail fsync"),
            ("a folder's entries", "fail fsyncdir"),
        ]
        for name, command in rows:
            with self.subTest(name):
                machine.tell(command)
                logged = len(self.sync_errors(machine))
                r = machine.server.upload(self.files([("a.txt", 5000), ("old/b.bin", 300_000),
                                                      ("new/deeper/c.bin", 70_000)]))
                self.assertEqual((r.status, r.body), (500, b"Server failure, please try again later\n"))
                self.assertTrue(wait_until(lambda: len(self.sync_errors(machine)) > logged, timeout=10),
                                machine.server.out())
                self.assertEqual(machine.entries(), before)
                machine.tell("heal")
        self.upload(machine, [("a.txt", 5000), ("new/deeper/c.bin", 70_000)])
        self.cut_and_check(machine)

    @staticmethod
    def sync_errors(machine):
        return [r for r in machine.server.log_records()
                if r["msg"] == "Cant sync uploaded file" and r["level"] == "ERROR"]


if __name__ == "__main__":
    unittest.main()
