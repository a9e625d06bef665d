#!/usr/bin/env python3
"""Mounts a folder again through FUSE, with a fixed delay on every metadata step.

Usage: slowfs.py SOURCE MOUNTPOINT [DELAY_MS]

A pass-through file system: every call goes to the same path below SOURCE.
Look-ups (getattr), open, create, rename, unlink, mkdir, rmdir, opendir and
readdir first sleep DELAY_MS milliseconds (default 2), so a program that uses
the mount sees a slow disk it cannot go around. The kernel keeps no
attribute, entry or negative cache (all time-outs 0), so each stat and each
path look-up reaches this process and pays the delay. Reads and writes of
file contents pass through without delay.

Runs in the foreground with several threads (the sleeps overlap, as requests
to a real disk do) until it is unmounted (fusermount3 -u MOUNTPOINT) or gets
SIGTERM or SIGINT, then unmounts itself.

Needs Debian's python3-fusepy (module "fusepy", over libfuse 2) and /dev/fuse.
"""
import errno
import os
import sys
import time

import fusepy

STAT_FIELDS = ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid",
               "st_size", "st_blocks", "st_blksize")
TIME_FIELDS = ("st_atime", "st_mtime", "st_ctime")


class SlowPassthrough(fusepy.Operations):
    """Passes every call to SOURCE; metadata calls wait `delay` seconds first."""

    use_ns = True  # times in integer nanoseconds, as os.stat gives them

    def __init__(self, source: str, delay: float):
        self.source = os.path.realpath(source)
        self.delay = delay

    def _path(self, path: str) -> str:
        return os.path.join(self.source, path.lstrip("/"))

    def _wait(self) -> None:
        if self.delay > 0:
            time.sleep(self.delay)

    # Delayed: the steps that cost a disk seek on a cold cache.

    def getattr(self, path, fh=None):
        self._wait()
        st = os.fstat(fh) if fh is not None else os.lstat(self._path(path))
        attrs = {key: getattr(st, key) for key in STAT_FIELDS}
        attrs.update((key, getattr(st, key + "_ns")) for key in TIME_FIELDS)
        return attrs

    def open(self, path, flags):
        self._wait()
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        self._wait()
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, mode)

    def rename(self, old, new):
        self._wait()
        os.rename(self._path(old), self._path(new))

    def unlink(self, path):
        self._wait()
        os.unlink(self._path(path))

    def mkdir(self, path, mode):
        self._wait()
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        self._wait()
        os.rmdir(self._path(path))

    def opendir(self, path):
        self._wait()
        if not os.path.isdir(self._path(path)):
            raise OSError(errno.ENOTDIR, "not a folder")
        return 0

    def readdir(self, path, fh):
        self._wait()
        return [".", ".."] + os.listdir(self._path(path))

    # Not delayed: contents and the rarer calls.

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def releasedir(self, path, fh):
        return 0

    def access(self, path, amode):
        if not os.access(self._path(path), amode):
            raise OSError(errno.EACCES, "no access")

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        if times is None:
            os.utime(self._path(path), follow_symlinks=False)
        else:
            os.utime(self._path(path), ns=times, follow_symlinks=False)

    def readlink(self, path):
        return os.readlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


def main() -> int:
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source, mountpoint = sys.argv[1], sys.argv[2]
    delay_ms = float(sys.argv[3]) if len(sys.argv) == 4 else 2.0
    fusepy.FUSE(SlowPassthrough(source, delay_ms / 1000), mountpoint,
                foreground=True, nothreads=False, fsname="slowfs",
                attr_timeout=0, entry_timeout=0, negative_timeout=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
