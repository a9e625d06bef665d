#!/usr/bin/python3
"""Starts the program of a systemd service unit the way systemd would, without
systemd, so that a test can use the program inside its sandbox.

Applied from the unit's [Service] section: BindReadOnlyPaths= (in a mount
namespace of its own; a leading "-" lets the source be missing),
WorkingDirectory=, User= and Group= (looked up in ROOT), UMask=,
NoNewPrivileges=, and the system-call sandbox: the allow list of
SystemCallFilter= (groups expanded by `systemd-analyze syscall-filter`),
SystemCallErrorNumber=, RestrictAddressFamilies= and MemoryDenyWriteExecute=,
as seccomp filters like systemd's own.

Usage: run-as-unit.py [--program PATH] [--user UID:GID] [--cwd DIR] UNIT ROOT
Enters ROOT with chroot and executes ExecStart= (or PATH). --user and --cwd
replace User=/Group= and WorkingDirectory=, for a root without them.
Needs root and Debian's python3-seccomp.
"""

import argparse
import ctypes
import errno
import functools
import mmap
import os
import socket
import subprocess
import sys

import seccomp

CLONE_NEWNS = 0x00020000
MS_RDONLY = 0x1
MS_REMOUNT = 0x20
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000


def unit_settings(path):
    """The [Service] assignments of the unit, in order, as (key, value)."""
    settings = []
    section = None
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                settings.append((key.strip(), value.strip()))
    return settings


@functools.cache
def expand(name):
    """The system calls that a name or a @group stands for."""
    if not name.startswith("@"):
        return frozenset([name])
    out = subprocess.run(["systemd-analyze", "syscall-filter", name],
                         check=True, capture_output=True, text=True).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        item = line.strip()
        if item and not item.startswith("#"):
            calls |= expand(item)
    return frozenset(calls)


def allowed_calls(settings):
    """The allow list that the unit's SystemCallFilter= lines leave: the first
    line must be an allow list; later lines with "~" take calls away."""
    allowed = None
    for key, value in settings:
        if key != "SystemCallFilter":
            continue
        deny = value.startswith("~")
        names = set()
        for item in value.lstrip("~").split():
            names |= expand(item)
        if allowed is None:
            if deny:
                sys.exit("run-as-unit: only an allow list is supported")
            allowed = names
        elif deny:
            allowed -= names
        else:
            allowed |= names
    if allowed is None:
        sys.exit("run-as-unit: the unit sets no SystemCallFilter=")
    return allowed


def yes(value):
    return value in ("yes", "true", "on", "1")


def build_filter(values, settings):
    refusal = getattr(errno, values.get("SystemCallErrorNumber", "EPERM"))
    families = values.get("RestrictAddressFamilies", "").split()
    no_wx = yes(values.get("MemoryDenyWriteExecute", "no"))

    flt = seccomp.SyscallFilter(defaction=seccomp.ERRNO(refusal))
    special = {"socket"} if families else set()
    if no_wx:
        special |= {"mmap", "mprotect", "pkey_mprotect"}
    for call in sorted(allowed_calls(settings) - special):
        try:
            flt.add_rule(seccomp.ALLOW, call)
        except (RuntimeError, ValueError):
            pass  # a call that this architecture does not have
    for family in families:
        flt.add_rule(seccomp.ALLOW, "socket", seccomp.Arg(0, seccomp.EQ, getattr(socket, family)))
    if no_wx:
        # A mapping may be writable or executable, never both, and nothing
        # becomes executable later.
        write, execute = mmap.PROT_WRITE, mmap.PROT_EXEC
        flt.add_rule(seccomp.ALLOW, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, execute, 0))
        flt.add_rule(seccomp.ALLOW, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, write, 0))
        flt.add_rule(seccomp.ALLOW, "mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, execute, 0))
        flt.add_rule(seccomp.ALLOW, "pkey_mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, execute, 0))
    if not yes(values.get("NoNewPrivileges", "no")):
        flt.set_attr(seccomp.Attr.CTL_NNP, 0)
    return flt


def lookup(root, table, name):
    """The fields of NAME's line in ROOT's /etc/passwd or /etc/group."""
    with open(os.path.join(root, "etc", table), encoding="utf-8") as entries:
        for line in entries:
            fields = line.rstrip("\n").split(":")
            if fields[0] == name:
                return fields
    sys.exit(f"run-as-unit: no {name} in {table} of {root}")


def read_only_binds(settings):
    """(optional, source, target) for each BindReadOnlyPaths= entry."""
    binds = []
    for key, value in settings:
        if key == "BindReadOnlyPaths":
            for entry in value.split():
                optional = entry.startswith("-")
                source, _, target = entry.lstrip("-").partition(":")
                binds.append((optional, source, target or source))
    return binds


def mount(libc, source, target, flags):
    if libc.mount(source, target, None, flags, None) != 0:
        err = ctypes.get_errno()
        sys.exit(f"run-as-unit: mount {source} on {target}: {os.strerror(err)}")


def bind_read_only(root, binds):
    """Makes the binds in a mount namespace of this process's own, which sees
    no later change of the others, nor they its mounts."""
    present = []
    for optional, source, target in binds:
        source = os.path.join(root, source.lstrip("/"))
        target = os.path.join(root, target.lstrip("/"))
        if os.path.exists(source):
            present.append((source, target))
        elif not optional:
            sys.exit(f"run-as-unit: {source} is missing")
    if not present:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        sys.exit(f"run-as-unit: unshare: {os.strerror(ctypes.get_errno())}")
    if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        # Inside a chroot "/" is no mount point: ROOT has to be one.
        if libc.mount(None, root.encode(), None, MS_REC | MS_PRIVATE, None) != 0:
            sys.exit(f"run-as-unit: neither / nor {root} is a mount point to make private")
    for source, target in present:
        # systemd, too, creates the mount point when it is missing.
        if not os.path.exists(target):
            if os.path.isdir(source):
                os.makedirs(target)
            else:
                open(target, "a").close()
        mount(libc, source.encode(), target.encode(), MS_BIND)
        mount(libc, None, target.encode(), MS_BIND | MS_REMOUNT | MS_RDONLY)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program")
    parser.add_argument("--user")
    parser.add_argument("--cwd")
    parser.add_argument("unit")
    parser.add_argument("root")
    args = parser.parse_args()

    settings = unit_settings(args.unit)
    values = dict(settings)  # the last assignment of a key wins
    program = args.program or values["ExecStart"].split()[0]
    cwd = args.cwd or values.get("WorkingDirectory", "/")
    if args.user:
        uid, gid = (int(n) for n in args.user.split(":"))
    else:
        user = lookup(args.root, "passwd", values["User"])
        uid, gid = int(user[2]), int(user[3])
        if "Group" in values:
            gid = int(lookup(args.root, "group", values["Group"])[2])
    flt = build_filter(values, settings)

    binds = read_only_binds(settings)
    if binds:
        bind_read_only(args.root, binds)
    os.chroot(args.root)
    os.chdir(cwd)
    os.umask(int(values.get("UMask", "0022"), 8))
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    flt.load()
    os.execv(program, [program])


if __name__ == "__main__":
    main()
