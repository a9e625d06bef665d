#!/usr/bin/env python3
"""A file system in memory that forgets, at a power cut, whatever was not synced.

Usage: power_cut_fs.py STATE MOUNTPOINT

Mounts, through FUSE, the tree of the folder STATE as it is on disk; every
change after that stays in this process's memory, and what of it survives a
power cut is what a careful disk would keep:
- a file's contents (and size) as of the last fsync or fdatasync of that
  file; a file never synced has none (it is empty);
- a folder's entries (a name leading to a file or folder: made, renamed or
  removed) as of the last fsync of that folder (FUSE "fsyncdir"); a folder
  never synced since it was made is empty;
- so a file whose data is synced but whose name is in no synced folder is
  not reachable after the cut, and a synced name leads to the data that was
  synced, whatever was written since.

The power is cut by the line "cut" on standard input: everything not synced
is dropped, the tree that survived is written back into STATE (replacing
what was there), from then on this process serves that tree, and it answers
"cut done" on standard output. The caller then unmounts (fusermount3 -u
MOUNTPOINT) and, to "switch the machine on again", mounts STATE anew.
Stop the processes that use the mount first: a call that arrives during the
cut sees the tree before or after it.

A failing disk: the line "fail fsync" (or "fail fsyncdir") makes every
later sync of a file (of a folder) fail with EIO and keep nothing; a lying
one: after "ignore syncs" every sync succeeds and keeps nothing. "heal"
ends both. Each is answered by the line with " done" added.

The kernel caches no attribute, entry or negative look-up (all time-outs 0),
so every call reaches this process. Runs in the foreground until unmounted.

Needs Debian's python3-fusepy (module "fusepy", over libfuse 2) and /dev/fuse.
"""
import errno
import itertools
import os
import shutil
import stat
import sys
import threading
import time


class Node:
    """A file, folder or symbolic link, with what of it would survive a cut."""

    ids = itertools.count(2)

    def __init__(self, mode, data=b"", target=""):
        self.id = next(Node.ids)
        self.mode = mode
        now = time.time_ns()
        self.times = [now, now, now]  # atime, mtime, ctime in ns
        self.data = bytearray(data)  # files: the contents now
        self.synced = bytes(data)  # files: the contents as of the last sync
        self.entries = {}  # folders: name -> Node, now
        self.synced_entries = {}  # folders: name -> Node, as of the last sync
        self.target = target  # links: where they lead

    @property
    def is_dir(self):
        return stat.S_ISDIR(self.mode)

    @property
    def is_link(self):
        return stat.S_ISLNK(self.mode)

    def touch(self):
        now = time.time_ns()
        self.times[1] = self.times[2] = now


class Tree:
    """The file system's state and its calls, by path ("/a/b"); raises
    OSError with the errno a disk would give. Not thread-safe by itself."""

    def __init__(self, root):
        self.root = root
        self.handles = {}  # handle -> Node (open files and folders)
        self.next_handle = itertools.count(1)
        self.failing = set()  # the calls that fail with EIO: "fsync", "fsyncdir"
        self.ignoring = False  # syncs succeed and keep nothing

    # --- loading and saving ---------------------------------------------------

    @classmethod
    def load(cls, folder):
        """The tree of folder on disk, all of it already durable."""
        def read(path):
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                node = Node(st.st_mode)
                for name in sorted(os.listdir(path)):
                    node.entries[name] = read(os.path.join(path, name))
                node.synced_entries = dict(node.entries)
            elif stat.S_ISLNK(st.st_mode):
                node = Node(st.st_mode, target=os.readlink(path))
            else:
                with open(path, "rb") as f:
                    node = Node(st.st_mode, f.read())
            node.times = [st.st_atime_ns, st.st_mtime_ns, st.st_ctime_ns]
            return node
        return cls(read(folder))

    def survivor(self):
        """The tree that a power cut now would leave: synced entries only,
        each file with its synced contents."""
        def keep(node, above):
            if node.is_dir:
                copy = Node(node.mode)
                # A folder reached again below itself (renames synced in
                # some folders and not in others) is left out there.
                for name, child in node.synced_entries.items():
                    if child.is_dir and child in above:
                        continue
                    copy.entries[name] = keep(child, above | {node})
                copy.synced_entries = dict(copy.entries)
            elif node.is_link:
                copy = Node(node.mode, target=node.target)
            else:
                copy = Node(node.mode, node.synced)
            copy.times = list(node.times)
            return copy
        return keep(self.root, frozenset())

    def cut(self):
        """Drops what was not synced: from now on only the survivor is served."""
        self.root = self.survivor()
        self.handles = {}

    def save(self, folder):
        """Writes the tree into folder (on the real disk), replacing its contents."""
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

        def write(node, path):
            for name, child in node.entries.items():
                p = os.path.join(path, name)
                if child.is_dir:
                    os.mkdir(p)
                    write(child, p)
                elif child.is_link:
                    os.symlink(child.target, p)
                    continue
                else:
                    with open(p, "wb") as f:
                        f.write(child.data)
                os.chmod(p, stat.S_IMODE(child.mode))
                os.utime(p, ns=(child.times[0], child.times[1]))
        write(self.root, folder)

    # --- looking up -----------------------------------------------------------

    def find(self, path):
        node = self.root
        for name in [p for p in path.split("/") if p]:
            if not node.is_dir:
                raise OSError(errno.ENOTDIR, path)
            if name not in node.entries:
                raise OSError(errno.ENOENT, path)
            node = node.entries[name]
        return node

    def parent(self, path):
        """The folder that holds path's last element, and that element."""
        head, _, name = path.rstrip("/").rpartition("/")
        folder = self.find(head or "/")
        if not folder.is_dir:
            raise OSError(errno.ENOTDIR, path)
        if not name:
            raise OSError(errno.EBUSY, path)
        return folder, name

    def node(self, path, handle=None):
        if handle is not None and handle in self.handles:
            return self.handles[handle]
        return self.find(path)

    def open_handle(self, node):
        handle = next(self.next_handle)
        self.handles[handle] = node
        return handle

    # --- calls ----------------------------------------------------------------

    def getattr(self, path, handle=None):
        node = self.node(path, handle)
        size = len(node.data) if not node.is_dir and not node.is_link else (
            len(node.target.encode()) if node.is_link else 4096)
        links = 1
        if node.is_dir:
            links = 2 + sum(1 for c in node.entries.values() if c.is_dir)
        return {"st_mode": node.mode, "st_ino": node.id, "st_nlink": links, "st_size": size,
                "st_uid": os.getuid(), "st_gid": os.getgid(), "st_blocks": (size + 511) // 512,
                "st_blksize": 4096, "st_atime": node.times[0], "st_mtime": node.times[1],
                "st_ctime": node.times[2]}

    def mkdir(self, path, mode):
        folder, name = self.parent(path)
        if name in folder.entries:
            raise OSError(errno.EEXIST, path)
        folder.entries[name] = Node(stat.S_IFDIR | (mode & 0o7777))
        folder.touch()

    def create(self, path, mode):
        folder, name = self.parent(path)
        node = folder.entries.get(name)
        if node is None:
            node = folder.entries[name] = Node(stat.S_IFREG | (mode & 0o7777))
            folder.touch()
        elif node.is_dir:
            raise OSError(errno.EISDIR, path)
        else:
            node.data = bytearray()
            node.touch()
        return self.open_handle(node)

    def open(self, path, flags):
        node = self.find(path)
        if node.is_dir and flags & os.O_ACCMODE != os.O_RDONLY:
            raise OSError(errno.EISDIR, path)
        if flags & os.O_TRUNC and not node.is_dir:
            node.data = bytearray()
            node.touch()
        return self.open_handle(node)

    def opendir(self, path):
        node = self.find(path)
        if not node.is_dir:
            raise OSError(errno.ENOTDIR, path)
        return self.open_handle(node)

    def readdir(self, path, handle):
        return [".", ".."] + list(self.node(path, handle).entries)

    def release(self, path, handle):
        self.handles.pop(handle, None)

    def read(self, path, size, offset, handle):
        return bytes(self.node(path, handle).data[offset:offset + size])

    def write(self, path, data, offset, handle):
        node = self.node(path, handle)
        if offset > len(node.data):
            node.data.extend(bytes(offset - len(node.data)))
        node.data[offset:offset + len(data)] = data
        node.touch()
        return len(data)

    def truncate(self, path, length, handle=None):
        node = self.node(path, handle)
        if node.is_dir:
            raise OSError(errno.EISDIR, path)
        if length < len(node.data):
            del node.data[length:]
        else:
            node.data.extend(bytes(length - len(node.data)))
        node.touch()

    def fsync(self, path, datasync, handle):
        node = self.node(path, handle)
        if "fsync" in self.failing:
            raise OSError(errno.EIO, path)
        if not self.ignoring:
            node.synced = bytes(node.data)

    def fsyncdir(self, path, datasync, handle):
        node = self.node(path, handle)
        if "fsyncdir" in self.failing:
            raise OSError(errno.EIO, path)
        if not self.ignoring:
            node.synced_entries = dict(node.entries)

    def unlink(self, path):
        folder, name = self.parent(path)
        node = folder.entries.get(name)
        if node is None:
            raise OSError(errno.ENOENT, path)
        if node.is_dir:
            raise OSError(errno.EISDIR, path)
        del folder.entries[name]
        folder.touch()

    def rmdir(self, path):
        folder, name = self.parent(path)
        node = folder.entries.get(name)
        if node is None:
            raise OSError(errno.ENOENT, path)
        if not node.is_dir:
            raise OSError(errno.ENOTDIR, path)
        if node.entries:
            raise OSError(errno.ENOTEMPTY, path)
        del folder.entries[name]
        folder.touch()

    def rename(self, old, new):
        source, old_name = self.parent(old)
        target, new_name = self.parent(new)
        node = source.entries.get(old_name)
        if node is None:
            raise OSError(errno.ENOENT, old)
        replaced = target.entries.get(new_name)
        if replaced is node:
            return
        if node.is_dir:
            # Never into itself or below it.
            if target is node or self._below(node, target):
                raise OSError(errno.EINVAL, new)
        if replaced is not None:
            if replaced.is_dir and not node.is_dir:
                raise OSError(errno.EISDIR, new)
            if node.is_dir and not replaced.is_dir:
                raise OSError(errno.ENOTDIR, new)
            if replaced.is_dir and replaced.entries:
                raise OSError(errno.ENOTEMPTY, new)
        del source.entries[old_name]
        target.entries[new_name] = node
        source.touch()
        target.touch()

    @staticmethod
    def _below(folder, node):
        """Whether node lies somewhere below folder."""
        for child in folder.entries.values():
            if child is node or (child.is_dir and Tree._below(child, node)):
                return True
        return False

    def link(self, new, old):
        node = self.find(old)
        if node.is_dir:
            raise OSError(errno.EPERM, old)
        folder, name = self.parent(new)
        if name in folder.entries:
            raise OSError(errno.EEXIST, new)
        folder.entries[name] = node
        folder.touch()

    def symlink(self, new, target):
        folder, name = self.parent(new)
        if name in folder.entries:
            raise OSError(errno.EEXIST, new)
        folder.entries[name] = Node(stat.S_IFLNK | 0o777, target=target)
        folder.touch()

    def readlink(self, path):
        node = self.find(path)
        if not node.is_link:
            raise OSError(errno.EINVAL, path)
        return node.target

    def chmod(self, path, mode):
        node = self.find(path)
        node.mode = stat.S_IFMT(node.mode) | (mode & 0o7777)
        node.times[2] = time.time_ns()

    def utimens(self, path, times=None):
        node = self.find(path)
        now = time.time_ns()
        node.times[0], node.times[1] = times if times is not None else (now, now)


def serve(state, mountpoint):
    import fusepy

    tree = Tree.load(state)
    lock = threading.Lock()

    class Calls(fusepy.Operations):
        use_ns = True  # times in integer nanoseconds

        def __call__(self, op, *args):
            with lock:
                return super().__call__(op, *args)

        def getattr(self, path, fh=None):
            return tree.getattr(path, fh)

        def readdir(self, path, fh):
            return tree.readdir(path, fh)

        def opendir(self, path):
            return tree.opendir(path)

        def releasedir(self, path, fh):
            tree.release(path, fh)

        def fsyncdir(self, path, datasync, fh):
            tree.fsyncdir(path, datasync, fh)

        def mkdir(self, path, mode):
            tree.mkdir(path, mode)

        def rmdir(self, path):
            tree.rmdir(path)

        def create(self, path, mode, fi=None):
            return tree.create(path, mode)

        def open(self, path, flags):
            return tree.open(path, flags)

        def read(self, path, size, offset, fh):
            return tree.read(path, size, offset, fh)

        def write(self, path, data, offset, fh):
            return tree.write(path, data, offset, fh)

        def truncate(self, path, length, fh=None):
            tree.truncate(path, length, fh)

        def flush(self, path, fh):
            return 0

        def fsync(self, path, datasync, fh):
            tree.fsync(path, datasync, fh)

        def release(self, path, fh):
            tree.release(path, fh)

        def unlink(self, path):
            tree.unlink(path)

        def rename(self, old, new):
            tree.rename(old, new)

        def link(self, target, source):
            tree.link(target, source)

        def symlink(self, target, source):
            tree.symlink(target, source)

        def readlink(self, path):
            return tree.readlink(path)

        def chmod(self, path, mode):
            tree.chmod(path, mode)

        def chown(self, path, uid, gid):
            return 0

        def utimens(self, path, times=None):
            tree.utimens(path, times)

        def access(self, path, amode):
            tree.find(path)

        def statfs(self, path):
            return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 24, "f_bfree": 1 << 23,
                    "f_bavail": 1 << 23, "f_files": 1 << 20, "f_ffree": 1 << 19, "f_favail": 1 << 19,
                    "f_namemax": 255}

    def control():
        for line in sys.stdin:
            command = line.strip()
            with lock:
                if command == "cut":
                    tree.cut()
                    tree.save(state)
                elif command in ("fail fsync", "fail fsyncdir"):
                    tree.failing.add(command.split()[1])
                elif command == "ignore syncs":
                    tree.ignoring = True
                elif command == "heal":
                    tree.failing.clear()
                    tree.ignoring = False
                else:
                    continue
            print(command + " done", flush=True)

    threading.Thread(target=control, daemon=True).start()
    fusepy.FUSE(Calls(), mountpoint, foreground=True, nothreads=False, fsname="powercut",
                attr_timeout=0, entry_timeout=0, negative_timeout=0, big_writes=True, max_write=131072)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    serve(sys.argv[1], sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
