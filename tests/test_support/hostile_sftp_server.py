#!/usr/bin/env python3
"""A small SFTP version 3 server that behaves as a hostile one would, run by sshd as the sftp
subsystem of the tests. It serves a made-up tree below /h:

  /h/names    entries whose names are no local names ("../x", "a/b", "..\\x", NUL and newline)
              or no UTF-8 ("bad" and the byte 0xff),
              a plain file of mode 0600, an "autostart" folder and ".config/autostart" inside
  /h/special  a FIFO, a file without end ("endless"), a folder without end ("many") and a file
              that answers slowly near 64 MiB and refuses writes beyond ("full")
  /h/heavy    a folder without end whose names are long
  /h/controls files whose names hold control characters a terminal acts on, and a plain one
  /h/loop     a folder that holds itself ("loop") and a file, at every level
  /h/wide     three levels of ten folders, each folder with a thousand files
  /h/long     sixteen folders of ten thousand files with names of 2000 characters

Every request it gets is appended, one line each, to the log file named by its argument, so a
test can tell what reached the server (for example an OPEN of the FIFO)."""
import struct
import sys
import time

SSH_FXP_INIT, SSH_FXP_VERSION = 1, 2
SSH_FXP_OPEN, SSH_FXP_CLOSE, SSH_FXP_READ, SSH_FXP_WRITE = 3, 4, 5, 6
SSH_FXP_LSTAT, SSH_FXP_FSTAT, SSH_FXP_OPENDIR, SSH_FXP_READDIR = 7, 8, 11, 12
SSH_FXP_REALPATH, SSH_FXP_STAT = 16, 17
SSH_FXP_STATUS, SSH_FXP_HANDLE, SSH_FXP_DATA, SSH_FXP_NAME, SSH_FXP_ATTRS = 101, 102, 103, 104, 105
OK, EOF, NO_SUCH_FILE, FAILURE, UNSUPPORTED = 0, 1, 2, 4, 8
ATTR_SIZE, ATTR_PERMISSIONS = 0x1, 0x4
FULL_LIMIT = 64 << 20

def d(*children):
    return {"type": 0o040755, "children": list(children)}

def f(content, mode=0o100644):
    return {"type": mode, "content": content}

CONTROL_NAMES = ["\x1b]52;c;aGk=\x07clip.txt", "\x1b]0;TITLE\x07t.txt", "new\nline.txt", "x\r\nInjected: y.txt",
                 "del\x7f.txt"]
WIDE_LEVELS, WIDE_FOLDERS, WIDE_FILES = 3, 10, 1000
LONG_FOLDERS, LONG_FILES, LONG_NAME, LONG_BATCH = 16, 10000, 2000, 200

NODES = {
    "": d("names", "special"),
    "names": d("../x", "a/b", "..\\x", "nul\0x", "new\nline", "plain.txt", "autostart", ".config",
              b"bad\xff".decode("utf-8", "surrogateescape")),
    "names/../x": f(b"escape-x"),
    "names/a/b": f(b"escape-b"),
    "names/..\\x": f(b"backslash"),
    "names/nul\0x": f(b"nul"),
    "names/new\nline": f(b"newline"),
    "names/plain.txt": f(b"plain", 0o100600),
    "names/" + b"bad\xff".decode("utf-8", "surrogateescape"): f(b"not utf-8"),
    "names/autostart": d("evil.desktop"),
    "names/autostart/evil.desktop": f(b"[Desktop Entry]\nExec=sh\n"),
    "names/.config": d("autostart", "ok.txt"),
    "names/.config/autostart": d("evil2.desktop"),
    "names/.config/autostart/evil2.desktop": f(b"[Desktop Entry]\nExec=sh\n"),
    "names/.config/ok.txt": f(b"ok"),
    "special": d("fifo", "endless", "many", "full"),
    "heavy": {"type": 0o040755, "endless": True, "long": True},
    "special/fifo": {"type": 0o010644, "content": b""},
    "special/endless": {"type": 0o100644, "content": None, "size": 1000},
    "special/many": {"type": 0o040755, "endless": True},
    "special/full": f(b""),
    "controls": d(*CONTROL_NAMES, "plain.txt"),
    "controls/plain.txt": f(b"plain"),
    **{"controls/" + n: f(b"control") for n in CONTROL_NAMES},
    "loop": d("loop", "f.txt"),
    "loop/f.txt": f(b"loop"),
    "wide": {"type": 0o040755, "generated": "wide"},
    "long": {"type": 0o040755, "generated": "long"},
}

log = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None
inp, out = sys.stdin.buffer, sys.stdout.buffer
handles = {}
next_handle = 0

def note(*parts):
    if log:
        log.write(" ".join(repr(p) for p in parts) + "\n")

def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data

def send(ptype, body):
    out.write(struct.pack(">IB", len(body) + 1, ptype) + body)
    out.flush()

def string(b):
    return struct.pack(">I", len(b)) + b

def attrs(node):
    size = node.get("size", len(node.get("content") or b""))
    return struct.pack(">IQI", ATTR_SIZE | ATTR_PERMISSIONS, size, node["type"])

def status(rid, code, msg):
    send(SSH_FXP_STATUS, struct.pack(">II", rid, code) + string(msg.encode()) + string(b""))

def lookup(path):
    p = path.decode("utf-8", "surrogateescape")
    if p in ("", ".", "/h", "/h/"):
        return ""
    if not p.startswith("/h/"):
        return None
    return p[3:].rstrip("/")

def generated(key):
    """The nodes below /h/wide and /h/long, made up from their paths."""
    parts = key.split("/")
    if parts[0] == "wide":
        folders = parts[1:]
        if all(x.startswith("d") for x in folders) and len(folders) <= WIDE_LEVELS:
            subs = ["d%d" % i for i in range(WIDE_FOLDERS)] if len(folders) < WIDE_LEVELS else []
            return d(*subs, *["f%04d" % i for i in range(WIDE_FILES)])
        if all(x.startswith("d") for x in folders[:-1]) and folders[-1].startswith("f"):
            return f(b"")
    if parts[0] == "long":
        if len(parts) == 1:
            return d(*["s%d" % i for i in range(LONG_FOLDERS)])
        if len(parts) == 2:
            return {"type": 0o040755, "endless": True, "long": True, "limit": LONG_FILES}
        return f(b"")
    return None

def node_of(key):
    if key is None:
        return None
    # Every level of the folder that holds itself is the same folder.
    while key.startswith("loop/loop"):
        key = key[len("loop/"):]
    node = NODES.get(key)
    if node is not None and "generated" not in node:
        return node
    return generated(key)

class Reader:
    def __init__(self, body):
        self.b, self.at = body, 0
    def u32(self):
        v = struct.unpack_from(">I", self.b, self.at)[0]
        self.at += 4
        return v
    def u64(self):
        v = struct.unpack_from(">Q", self.b, self.at)[0]
        self.at += 8
        return v
    def s(self):
        n = self.u32()
        v = self.b[self.at:self.at + n]
        self.at += n
        return v

def new_handle(state):
    global next_handle
    next_handle += 1
    h = str(next_handle).encode()
    handles[h] = state
    return h

def main():
    while True:
        length, ptype = struct.unpack(">IB", read_exact(5))
        body = read_exact(length - 1)
        if ptype == SSH_FXP_INIT:
            send(SSH_FXP_VERSION, struct.pack(">I", 3))
            continue
        r = Reader(body)
        rid = r.u32()
        if ptype == SSH_FXP_REALPATH:
            path = r.s()
            note("realpath", path)
            key = lookup(path)
            name = b"/h" if key == "" else path
            send(SSH_FXP_NAME, struct.pack(">II", rid, 1) + string(name) + string(name) + struct.pack(">I", 0))
        elif ptype in (SSH_FXP_STAT, SSH_FXP_LSTAT):
            path = r.s()
            note("stat", path)
            node = node_of(lookup(path))
            if node is None:
                status(rid, NO_SUCH_FILE, "No such file")
            else:
                send(SSH_FXP_ATTRS, struct.pack(">I", rid) + attrs(node))
        elif ptype == SSH_FXP_OPENDIR:
            path = r.s()
            note("opendir", path)
            key = lookup(path)
            node = node_of(key)
            if node is None or node["type"] & 0o170000 != 0o040000:
                status(rid, NO_SUCH_FILE, "No such folder")
            else:
                send(SSH_FXP_HANDLE, struct.pack(">I", rid) + string(new_handle({"dir": key, "done": False, "n": 0})))
        elif ptype == SSH_FXP_READDIR:
            st = handles.get(r.s())
            node = node_of(st["dir"])
            if node.get("endless") and st["n"] >= node.get("limit", float("inf")):
                status(rid, EOF, "EOF")
                continue
            if node.get("endless"):
                names = []
                for _ in range(LONG_BATCH if node.get("long") else 1000):
                    st["n"] += 1
                    name = b"n%d" % st["n"]
                    if node.get("long"):
                        name = name.ljust(LONG_NAME, b"x")
                    names.append((name, {"type": 0o100644, "content": b""}))
            elif st["done"]:
                status(rid, EOF, "EOF")
                continue
            else:
                st["done"] = True
                prefix = st["dir"] + "/" if st["dir"] else ""
                names = [(c.encode("utf-8", "surrogateescape"), node_of(prefix + c)) for c in node["children"]]
            # Long names come without a long form: the client keeps only the short one.
            parts = [struct.pack(">II", rid, len(names))]
            for name, child in names:
                parts.append(string(name) + string(b"" if node.get("long") else name) + attrs(child))
            send(SSH_FXP_NAME, b"".join(parts))
        elif ptype == SSH_FXP_OPEN:
            path = r.s()
            pflags = r.u32()
            note("open", path, pflags)
            key = lookup(path)
            node = node_of(key)
            if node is None:
                status(rid, NO_SUCH_FILE, "No such file")
            elif node["type"] & 0o170000 == 0o010000:
                # A real server would block here until a writer comes.
                status(rid, FAILURE, "opened a FIFO")
            else:
                send(SSH_FXP_HANDLE, struct.pack(">I", rid) + string(new_handle({"file": key})))
        elif ptype == SSH_FXP_READ:
            st = handles.get(r.s())
            offset, n = r.u64(), r.u32()
            node = node_of(st["file"])
            if node.get("content") is None:
                send(SSH_FXP_DATA, struct.pack(">I", rid) + string(b"z" * n))
            elif offset >= len(node["content"]):
                status(rid, EOF, "EOF")
            else:
                send(SSH_FXP_DATA, struct.pack(">I", rid) + string(node["content"][offset:offset + n]))
        elif ptype == SSH_FXP_WRITE:
            st = handles.get(r.s())
            offset = r.u64()
            data = r.s()
            if st["file"] == "special/full" and offset + len(data) > FULL_LIMIT:
                status(rid, FAILURE, "No space left")
            else:
                # A disk filling up answers slowly: the client queues and reports writes beyond
                # what the server has confirmed.
                if st["file"] == "special/full" and offset + len(data) > FULL_LIMIT - (2 << 20):
                    time.sleep(0.02)
                status(rid, OK, "")
        elif ptype == SSH_FXP_CLOSE:
            handles.pop(r.s(), None)
            status(rid, OK, "")
        elif ptype == SSH_FXP_FSTAT:
            st = handles.get(r.s())
            send(SSH_FXP_ATTRS, struct.pack(">I", rid) + attrs(node_of(st.get("file") or st.get("dir"))))
        else:
            status(rid, UNSUPPORTED, "Operation unsupported")

main()
