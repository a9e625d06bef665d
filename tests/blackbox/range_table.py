"""The shared table of "Range" values and their answers (tests/data/
range_table.txt, which the unit tests read too), and the check of a reply
against one of its rows."""

import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "range_table.txt")
SEPARATOR = " | "


class Row:
    def __init__(self, name, value, answer):
        self.name = name
        self.value = value    # the "Range" header
        self.answer = answer  # "whole", "invalid", "no overlap", or [(first, last), ...]


def _fill(text, size):
    """text with its placeholders filled in for a body of size bytes."""
    def expand(m):
        name = m.group(1)
        if name == "n":
            return str(size)
        offset = re.fullmatch(r"n([-+])(\d+)", name)
        if offset:
            return str(size + int(offset.group(2)) * (1 if offset.group(1) == "+" else -1))
        singles = re.fullmatch(r"singles (\d+)", name)
        if singles:
            return ",".join("%d-%d" % (i, i) for i in range(int(singles.group(1))))
        raise ValueError("unknown placeholder in the range table: " + name)
    return re.sub(r"\{([^}]*)\}", expand, text).replace("\\t", "\t")


def rows(size):
    """Every row for a body of size bytes (at least 200, which the rows assume)."""
    assert size >= 200, size
    table = []
    with open(TABLE, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line == "" or line.startswith("#"):
                continue
            first, last = line.index(SEPARATOR), line.rindex(SEPARATOR)
            assert first != last, line
            name, value = line[:first], _fill(line[first + len(SEPARATOR):last], size)
            answer = _fill(line[last + len(SEPARATOR):], size)
            if answer not in ("whole", "invalid", "no overlap"):
                answer = [tuple(int(b) for b in part.split("-")) for part in answer.split(",")]
            table.append(Row(name, value, answer))
    return table


def check_reply(test, reply, row, full, part_type):
    """Asserts that reply is row's answer for a GET of the body full, whose
    parts have the type part_type."""
    size = len(full)
    if row.answer in ("invalid", "no overlap"):
        test.assertEqual(reply.status, 416)
        test.assertEqual(reply.body, b"invalid range\n" if row.answer == "invalid"
                         else b"invalid range: failed to overlap\n")
        test.assertEqual(reply.header("Content-Range"), None if row.answer == "invalid" else "bytes */%d" % size)
        test.assertEqual(reply.header("Accept-Ranges"), "bytes")
        return
    test.assertEqual(reply.header("Accept-Ranges"), "bytes")
    test.assertEqual(reply.header("Content-Length"), str(len(reply.body)))
    if row.answer == "whole":
        test.assertEqual((reply.status, reply.header("Content-Range")), (200, None))
        test.assertEqual(reply.body, full)
        return
    test.assertEqual(reply.status, 206)
    if len(row.answer) == 1:
        first, last = row.answer[0]
        test.assertEqual(reply.header("Content-Range"), "bytes %d-%d/%d" % (first, last, size))
        test.assertEqual(reply.body, full[first:last + 1])
        return
    ctype = reply.header("Content-Type")
    prefix = "multipart/byteranges; boundary="
    test.assertTrue(ctype.startswith(prefix), ctype)
    boundary = ctype[len(prefix):].encode()
    parts = [b"--%s\r\nContent-Range: bytes %d-%d/%d\r\nContent-Type: %s\r\n\r\n%s"
             % (boundary, first, last, size, part_type.encode(), full[first:last + 1])
             for first, last in row.answer]
    test.assertEqual(reply.body, b"\r\n".join(parts) + b"\r\n--%s--\r\n" % boundary)
    test.assertIsNone(reply.header("Content-Range"))
