"""Several sendarbor instances over one GlusterFS volume behind HAProxy, all
on this machine, for the tests of instances that share an upload folder.

The volume has two bricks (replica 2, both here); each instance has its own
FUSE mount of it as the `uploads` folder of its working folder, as each
machine of a real cluster would; HAProxy balances between the instances and
asks their /healthz. Everything runs inside private mount, network and
process namespaces (enter_namespaces): glusterd's state, its sockets and
logs live in a temporary folder mounted over their usual places, only the
loopback interface exists, and every process started here ends with the
namespaces, whatever happens to the test."""

import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))

from harness import BIN, Server, build_request, free_port, multipart_body, read_reply  # noqa: E402

# The name of this machine as the bricks know it: 127.0.0.1 in the
# namespaces' own /etc/hosts (glusterd refuses "localhost" for a brick).
HOST = "sendarbor-node"
VOLUME = "shared"
TOOLS = ("glusterd", "gluster", "glusterfs", "mount.glusterfs", "haproxy", "unshare")
NAMESPACE_MARK = "SENDARBOR_TEST_NAMESPACES"


def which(tool):
    return shutil.which(tool) or shutil.which(tool, path="/usr/sbin:/sbin")


def missing_prerequisites():
    """Why the cluster cannot run here, or None."""
    if os.name != "posix" or not sys.platform.startswith("linux"):
        return "needs Linux"
    if os.geteuid() != 0:
        return "needs root (namespaces, mounts and glusterd)"
    missing = [tool for tool in TOOLS if which(tool) is None]
    if missing:
        return "%s not installed (glusterfs-server, glusterfs-client, haproxy)" % ", ".join(missing)
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not in_namespaces():
        # A chroot, for one, cannot make its root's mounts private.
        probe = subprocess.run(["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
                                "--propagation", "private", "true"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
        if probe.returncode != 0:
            return "cannot make private namespaces here: " + probe.stderr.strip()
    return None


def in_namespaces():
    return os.environ.get(NAMESPACE_MARK) == "1"


def enter_namespaces(argv):
    """Runs argv again inside fresh mount, network and process namespaces and
    exits with its status. A shell is the namespaces' first process, so it
    reaps the daemons that glusterd leaves behind; when it ends, or when
    unshare is killed (--kill-child), the kernel ends every process in them
    and drops every mount made there."""
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    cmd = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
           "--propagation", "private", "bash", "-c", '"$@"; exit $?', "bash"] + argv
    sys.exit(subprocess.call(cmd, env=env))


def loopback_up():
    """Brings up lo, the only interface of a new network namespace."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


def run(*cmd, check=True, timeout=60):
    """Runs a command; its output, or an error naming the command and what it said."""
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr))
    return p.stdout


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_process(pid, sig=signal.SIGKILL, timeout=10):
    """Sends sig to pid (started by this test) and waits until it is gone."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)


def wait_for(condition, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %s s waiting for %s" % (timeout, what))
        time.sleep(interval)


def fstab_options():
    """The mount options of deploy/fstab.example's line (its backup servers
    do not exist here: they are only asked when the first one fails)."""
    with open(os.path.join(ROOT, "deploy", "fstab.example")) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    assert len(lines) == 1 and lines[0][2] == "glusterfs", lines
    return lines[0][3]


def bind(source, target):
    run("mount", "--bind", source, target)


class Gluster:
    """glusterd, one replica-2 volume with both bricks here, and FUSE mounts of it."""

    def __init__(self, root):
        self.root = root
        self.bricks = [os.path.join(root, "brick1"), os.path.join(root, "brick2")]
        self.mounts = {}  # mount point -> FUSE client pid
        self.glusterd_pid = None

    def start(self):
        state, logs = os.path.join(self.root, "glusterd"), os.path.join(self.root, "log")
        for d in [state, logs] + self.bricks:
            os.makedirs(d)
        # glusterd's state, sockets, logs and host name: private ones over
        # the usual places. The state starts empty: no hook scripts run.
        bind(state, "/var/lib/glusterd")
        bind(logs, "/var/log/glusterfs")
        run("mount", "-t", "tmpfs", "-o", "size=16m", "sendarbor-run", "/run")
        os.makedirs("/run/gluster")
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost %s\n::1 localhost\n" % HOST)
        bind(hosts, "/etc/hosts")
        loopback_up()

        pidfile = os.path.join(self.root, "glusterd.pid")
        run(which("glusterd"), "-p", pidfile, "--log-file=" + os.path.join(logs, "glusterd.log"))
        self.glusterd_pid = int(wait_for(lambda: _read(pidfile).strip(), 20, "glusterd's pid file"))
        wait_for(lambda: subprocess.run(["gluster", "--mode=script", "volume", "list"], capture_output=True)
                 .returncode == 0, 30, "glusterd to answer")
        self.gluster("volume", "create", VOLUME, "replica", "2",
                     *["%s:%s" % (HOST, b) for b in self.bricks], "force")
        # A client that loses a brick notices in seconds, not in 42.
        self.gluster("volume", "set", VOLUME, "network.ping-timeout", "5")
        self.gluster("volume", "start", VOLUME)

    def gluster(self, *args, check=True, timeout=60):
        return run("gluster", "--mode=script", *args, check=check, timeout=timeout)

    def mount(self, target):
        """Mounts the volume at target with the options of the recipe's fstab line."""
        os.makedirs(target, exist_ok=True)
        run("mount", "-t", "glusterfs", "-o", fstab_options(), "%s:/%s" % (HOST, VOLUME), target)
        self.mounts[target] = wait_for(lambda: self.fuse_pid(target), 10, "the FUSE client of " + target)

    @staticmethod
    def fuse_pid(target):
        """The pid of the glusterfs FUSE client serving target, or None."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            args = _read("/proc/%s/cmdline" % entry).split("\0")
            if "--process-name" in args and "fuse" in args and target in args and alive(int(entry)):
                return int(entry)
        return None

    def cut(self, target):
        """Kills the FUSE client of target: the mount answers ENOTCONN from then on."""
        end_process(self.mounts[target])

    def remount(self, target):
        self.unmount(target)
        self.mount(target)

    def unmount(self, target):
        pid = self.mounts.pop(target, None)
        if subprocess.run(["umount", target], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", target], capture_output=True)
        if pid is not None:
            end_process(pid, signal.SIGTERM)
            end_process(pid)

    def brick_pids(self):
        """Brick path -> pid of its glusterfsd, for the bricks that run."""
        out = self.gluster("volume", "status", VOLUME, "--xml", check=False)
        pids = {}
        try:
            nodes = ElementTree.fromstring(out).iter("node")
        except ElementTree.ParseError:
            return pids
        for node in nodes:
            path, status, pid = (node.findtext(k) for k in ("path", "status", "pid"))
            if path in self.bricks and status == "1" and pid and pid.isdigit():
                pids[path] = int(pid)
        return pids

    def kill_brick(self, brick):
        pid = self.brick_pids()[brick]
        end_process(pid)

    def start_bricks(self):
        """Starts the bricks that are down again (volume start ... force)."""
        self.gluster("volume", "start", VOLUME, "force")
        wait_for(lambda: len(self.brick_pids()) == len(self.bricks), 30, "every brick to run")

    def heal(self, timeout=90):
        """Lets the self-heal bring both bricks level, and waits for it."""
        def healed():
            self.gluster("volume", "heal", VOLUME, check=False)
            out = self.gluster("volume", "heal", VOLUME, "info", check=False)
            counts = re.findall(r"Number of entries: (\S+)", out)
            return len(counts) == len(self.bricks) and all(c == "0" for c in counts)
        wait_for(healed, timeout, "the volume to heal", interval=1)

    def stop(self):
        for target in list(self.mounts):
            self.unmount(target)
        pids = list(self.brick_pids().values())
        self.gluster("volume", "stop", VOLUME, check=False, timeout=30)
        self.gluster("volume", "delete", VOLUME, check=False, timeout=30)
        pids += [pid for pid in (_pid_in("/run/gluster/shd/%s/%s-shd.pid" % (VOLUME, VOLUME)), self.glusterd_pid)
                 if pid]
        for pid in pids:
            end_process(pid, signal.SIGTERM, timeout=5)
            end_process(pid)
        # Anything they left running: every process of these namespaces but
        # the first one and this test was started by the test.
        if in_namespaces() and os.getppid() == 1:
            for pid in _namespace_pids():
                end_process(pid)


class Instance:
    """One sendarbor process whose uploads folder is its own mount of the volume."""

    def __init__(self, name, gluster, config=None, binary=None):
        self.name = name
        self.gluster = gluster
        self.server = Server(config, binary=binary or BIN)
        self.port = self.server.port
        self.uploads = self.server.path("uploads")
        gluster.mount(self.uploads)
        self.pub = os.path.join(self.uploads, "public")

    def start(self, binary=None, config=None):
        """Starts the process, with another program or configuration when given."""
        if binary:
            self.server.binary = binary
        if config is not None:
            lines = dict({"IP": "127.0.0.1", "PORT": str(self.port)}, **config)
            self.server.write_file("config.conf", "".join("%s=%s\n" % kv for kv in lines.items()))
        self.server.start()
        return self

    @property
    def pid(self):
        return self.server.proc.pid

    def running(self):
        return self.server.proc is not None and self.server.proc.poll() is None

    def stop(self, timeout=60):
        """The orderly stop (SIGTERM); its exit status."""
        self.server.proc.send_signal(signal.SIGTERM)
        status = self.server.proc.wait(timeout=timeout)
        self.server.stop()
        return status

    def kill(self):
        self.server.stop()

    def restart(self):
        self.stop()
        return self.start()

    def log(self):
        return self.server.log_records()

    def errors(self):
        return [r for r in self.log() if r.get("level") == "ERROR"]

    def cleanup(self):
        """Stops the process and unmounts; the working folder goes, the volume stays."""
        self.server.stop()
        self.gluster.unmount(self.uploads)
        # --one-file-system: never into a mount that is still there.
        subprocess.run(["rm", "-rf", "--one-file-system", self.server.dir], capture_output=True)


HAPROXY_CONFIG = """\
global
    maxconn 2000
    stats socket {sock} mode 600 level admin

defaults
    mode http
    timeout connect 2s
    # Idle limits, above the server's own 60 s: a transfer that moves is never cut.
    timeout client 65s
    timeout server 65s
    # No second try on another server: a request sent to an instance that
    # is going fails where a client can see it.
    retries 0

frontend front
    bind 127.0.0.1:{port}
    default_backend sendarbor

backend sendarbor
    balance roundrobin
    option httpchk GET /healthz
    http-check expect status 200
    # Checked twice a second, down after two failures, for a quick test.
    default-server inter 500ms fall 2 rise 2
{servers}
"""


class Balancer:
    """HAProxy in front of the instances: round robin, health checks on /healthz."""

    def __init__(self, root, instances):
        self.port = free_port()
        self.sock = os.path.join(root, "haproxy.sock")
        self.config = os.path.join(root, "haproxy.cfg")
        servers = "".join("    server %s 127.0.0.1:%d check\n" % (i.name, i.port) for i in instances)
        with open(self.config, "w") as f:
            f.write(HAPROXY_CONFIG.format(sock=self.sock, port=self.port, servers=servers))
        self.log = open(os.path.join(root, "haproxy.log"), "wb")
        self.proc = subprocess.Popen([which("haproxy"), "-f", self.config, "-db"], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def states(self):
        """Server name -> its state as HAProxy sees it ("UP", "DOWN", ...)."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(self.sock)
                s.sendall(b"show stat\n")
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        except OSError:
            return {}
        lines = data.decode().splitlines()
        header = lines[0].lstrip("# ").split(",")
        states = {}
        for line in lines[1:]:
            row = dict(zip(header, line.split(",")))
            if row.get("pxname") == "sendarbor" and row.get("svname") not in ("BACKEND", "FRONTEND"):
                states[row["svname"]] = row["status"].split(" ")[0]
        return states

    def wait_states(self, wanted, timeout=20):
        wait_for(lambda: all(self.states().get(k) == v for k, v in wanted.items()), timeout,
                 "HAProxy to see %s (sees %s)" % (wanted, self.states()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()


def request(port, method, target, headers=None, body=b"", timeout=60):
    """One request on a new connection to 127.0.0.1:port; the reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(build_request(method, target, headers, body))
        reply, _ = read_reply(s, head_only=(method == "HEAD"))
        return reply


def upload(port, files, timeout=120):
    body, ctype = multipart_body(files)
    return request(port, "POST", "/upload", {"Content-Type": ctype}, body, timeout=timeout)


def make_root():
    return tempfile.mkdtemp(prefix="sendarbor-gluster-")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _namespace_pids():
    """Every process here but the namespaces' first one (1) and this one."""
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) not in (1, os.getpid())]


def _pid_in(path):
    text = _read(path).strip()
    return int(text) if text.isdigit() else None
