#!/usr/bin/env python3
"""A stand-in for the cloud service and the release feed, for tests on loopback.

The real service cannot run here, so this one is written from the client's wire format: the
paths, methods, request bodies and reply records the client sends and reads. Python's standard
library only.

Start:
    python3 fake_cloud.py --dir DIR [--tls]
It listens on two free ports of 127.0.0.1 and, once both listen, prints one line:
    FAKE_CLOUD <service-url> <control-url> <ca-file or ->
The service speaks HTTPS with --tls (a test CA and a server certificate for 127.0.0.1 and
localhost are made with `openssl` in DIR at start; the CA is <ca-file>), else plain HTTP. The
control port always speaks plain HTTP. SIGTERM or SIGINT ends it.

Service port
  Stateful mode (the default): accounts, e-mailed tokens, session tokens, sync copies, identity
  keys and shares, kept in memory. Signed-in paths want "X-Auth-Token" and answer 401
  {"error":"UNAUTHORIZED"} without a valid one. Errors are ApiError bodies {"error","message"}.
  GET /repos/<owner>/<name>/releases answers the release feed set through the control port
  ("[]" until then).
  Scripted mode: a scripted reply for a method and path (query ignored) is used before the
  stateful mode, the oldest first; each is used `times` times (absent: forever).

Control port (plain HTTP, JSON bodies)
  POST /script     one reply or a list of them, each:
                   {"method": "POST", "path": "/auth/login",        which request it answers
                    "status": 200, "body": "<text>",                body sent as given
                    "headers": {"Location": "..."},                 extra reply headers
                    "delay_ms": 0,                                  wait before answering
                    "cut_body": false,   announce more body than is sent, then close
                    "stall_body": false, send the head, then nothing until the client leaves
                    "silence": false,    accept and never answer
                    "drop": false,       read the request, then close the connection unanswered
                    "endless_body": false, send the head, then body bytes until the client
                                         leaves (no length, or "announce": N as its length)
                    "gate": "<name>",    hold the reply until POST /release names the gate;
                                         without "status" and "body" the held request is
                                         then answered statefully
                    "times": 1}
  GET  /requests   every request the service port read, oldest first:
                   [{"method","path","query","headers":[[name,value],...],"body","raw"}],
                   "body" as text (invalid UTF-8 replaced), "raw" the exact bytes read
                   (request line, headers, body) in Base64
  POST /account    {"email","password"} -> {"user_id"}: an active account
  POST /session    {"email"} -> {"token"}: a session token for an existing account
  GET  /mail       e-mailed tokens, oldest first: [{"email","kind","token"}], kind one of
                   "verify", "login", "reset"
  GET  /state      the stateful mode's data: {"accounts","sessions","copies","keys","shares"}
  POST /releases   the release feed's reply body, raw (any bytes); status with ?status=N
  POST /release    {"gate"}: lets every reply held at that gate go (now and later)
  POST /reset      forgets scripts, records, mail and all state (held replies go)
"""

import argparse
import base64
import json
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.RLock()
STOPPING = threading.Event()


class Store:
    def __init__(self):
        self.reset()

    def reset(self):
        self.scripts = []
        self.requests = []
        self.mail = []
        self.accounts = {}  # email -> {"user_id","password","active","verified"}
        self.next_user_id = 1
        self.sessions = {}  # token -> email
        self.claims = {}  # claim token -> email
        self.mailed = {}  # (kind, token) -> email
        self.copies = {}  # (email, profile) -> {"name", "records": {uuid: record}}
        self.keys = {}  # email -> {"public_key","wrapped_privkey","enc_salt"}
        self.shares = {}  # share_id -> {"name","owner","records":{}, "members": {email: member}}
        self.releases = b"[]"
        self.releases_status = 200
        for gate in getattr(self, "gates", {}).values():
            gate.set()
        self.gates = {}  # name -> threading.Event, set once released


STORE = Store()


def api_error(status, code, message=None):
    body = {"error": code}
    if message is not None:
        body["message"] = message
    return status, body


def new_token():
    return secrets.token_hex(16)


def mail_token(email, kind):
    token = new_token()
    STORE.mailed[(kind, token)] = email
    STORE.mail.append({"email": email, "kind": kind, "token": token})
    return token


def session_for(email):
    token = new_token()
    STORE.sessions[token] = email
    return {"token": token, "email": email}


def merge_records(store, records):
    for r in records or []:
        old = store.get(r.get("uuid"))
        if old is None or str(r.get("updated_at", "")) > str(old.get("updated_at", "")):
            store[r.get("uuid")] = r


def gate_event(name):
    with LOCK:
        return STORE.gates.setdefault(name, threading.Event())


def record_list(store):
    return list(store.values())


# ---- stateful mode ---------------------------------------------------------------------------

def auth_signup(body, _):
    email = body.get("email", "")
    acct = STORE.accounts.get(email)
    if acct and acct["active"]:
        return api_error(409, "EMAIL_TAKEN", "an account with this e-mail exists")
    if not acct:
        STORE.accounts[email] = {"user_id": STORE.next_user_id, "password": None, "active": False,
                                 "verified": False}
        STORE.next_user_id += 1
    mail_token(email, "verify")
    return 200, {"status": "verification_sent", "message": "Check your e-mail to continue."}


def auth_verify(_, query):
    token = query.get("token", [""])[0]
    email = STORE.mailed.pop(("verify", token), None)
    if email is None:
        return api_error(400, "INVALID_TOKEN", "this link is not valid")
    STORE.accounts[email]["verified"] = True
    claim = new_token()
    STORE.claims[claim] = email
    return 200, {"claim_token": claim, "email": email}


def auth_set_password(body, _):
    email = STORE.claims.pop(body.get("claim_token", ""), None)
    if email is None:
        return api_error(400, "INVALID_TOKEN", "this link is not valid")
    acct = STORE.accounts[email]
    acct["password"], acct["active"] = body.get("password"), True
    return 200, session_for(email)


def auth_login(body, _):
    acct = STORE.accounts.get(body.get("email", ""))
    if not acct or not acct["active"] or acct["password"] != body.get("password"):
        return api_error(401, "INVALID_CREDENTIALS", "wrong e-mail or password")
    return 200, session_for(body["email"])


def auth_request(kind):
    def handler(body, _):
        email = body.get("email", "")
        acct = STORE.accounts.get(email)
        if acct and acct["active"]:
            mail_token(email, kind)
        return 200, {"ok": True}
    return handler


def auth_login_with_link(body, _):
    email = STORE.mailed.pop(("login", body.get("login_token", "")), None)
    if email is None:
        return api_error(400, "INVALID_TOKEN", "this link is not valid")
    return 200, session_for(email)


def auth_reset_with_token(body, _):
    email = STORE.mailed.pop(("reset", body.get("reset_token", "")), None)
    if email is None:
        return api_error(400, "INVALID_TOKEN", "this link is not valid")
    STORE.accounts[email]["password"] = body.get("password")
    return 200, session_for(email)


def sync_exchange(email, body):
    key = (email, body.get("profile", ""))
    copy = STORE.copies.setdefault(key, {"name": "", "records": {}, "updated": ""})
    if "name" in body:
        copy["name"] = body["name"]
    merge_records(copy["records"], body.get("records"))
    copy["updated"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return 200, {"records": record_list(copy["records"])}


def sync_delete(email, body):
    copy = STORE.copies.pop((email, body.get("profile", "")), None)
    return 200, {"deleted": len(copy["records"]) if copy else 0}


def sync_profiles(email, _):
    out = []
    for (owner, profile), copy in STORE.copies.items():
        if owner != email:
            continue
        recs = copy["records"].values()
        out.append({"profile": profile, "name": copy["name"], "records": len(recs),
                    "live_records": sum(1 for r in recs if not r.get("deleted")),
                    "last_updated": copy["updated"]})
    return 200, {"profiles": out}


def keys_me(email, _):
    k = STORE.keys.get(email)
    if not k:
        return 200, {"exists": False, "public_key": None, "wrapped_privkey": None, "enc_salt": None}
    return 200, dict(exists=True, **k)


def keys_publish(email, body):
    rotated = email in STORE.keys
    STORE.keys[email] = {f: body.get(f) for f in ("public_key", "wrapped_privkey", "enc_salt")}
    return 200, {"created": not rotated, "rotated": rotated}


def keys_lookup(_, body):
    email = body.get("email", "")
    k = STORE.keys.get(email)
    if not k:
        return api_error(404, "NOT_FOUND", "no sharing identity for this e-mail")
    return 200, {"user_id": STORE.accounts[email]["user_id"], "email": email, "public_key": k["public_key"]}


def member_of(email, share_id):
    share = STORE.shares.get(share_id)
    if not share:
        return None, None
    m = share["members"].get(email)
    if not m or m["status"] == "revoked":
        return share, None
    return share, m


def shares_create(email, body):
    sid = body.get("share_id", "")
    share = STORE.shares.get(sid)
    if share and share["owner"] != email:
        return 200, {"ok": False}
    if not share:
        share = STORE.shares[sid] = {"name": body.get("name", ""), "owner": email, "records": {}, "members": {}}
    share["name"] = body.get("name", share["name"])
    share["members"][email] = {"user_id": STORE.accounts[email]["user_id"], "email": email, "role": "owner",
                               "status": "active", "sealed_dek": body.get("sealed_dek", "")}
    return 200, {"ok": True}


def shares_invite(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    if not me or me["role"] != "owner":
        return api_error(403, "FORBIDDEN", "only the owner invites")
    invitee = body.get("email", "")
    acct = STORE.accounts.get(invitee)
    if not acct:
        return api_error(404, "NO_ACCOUNT", "no account for this e-mail")
    share["members"][invitee] = {"user_id": acct["user_id"], "email": invitee, "role": body.get("role", ""),
                                 "status": "pending", "sealed_dek": body.get("sealed_dek", "")}
    return 200, {"member_user_id": acct["user_id"]}


def shares_members(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    if not me:
        return api_error(404, "NOT_FOUND", "no such share")
    return 200, {"members": [{k: m[k] for k in ("user_id", "email", "role", "status")}
                             for m in share["members"].values()]}


def shares_dek(email, body):
    _, me = member_of(email, body.get("share_id", ""))
    if not me:
        return api_error(404, "NOT_FOUND", "no such share")
    return 200, {"role": me["role"], "status": me["status"], "sealed_dek": me["sealed_dek"]}


def shares_leave(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    if not me or me["role"] == "owner":
        return 200, {"ok": False}
    del share["members"][email]
    return 200, {"ok": True}


def shares_delete(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    if not me or me["role"] != "owner":
        return 200, {"ok": False}
    del STORE.shares[body["share_id"]]
    return 200, {"ok": True}


def shares_list(email, _):
    out = []
    for sid, share in STORE.shares.items():
        m = share["members"].get(email)
        if m and m["status"] != "revoked":
            out.append({"share_id": sid, "name": share["name"], "role": m["role"], "status": m["status"],
                        "owner_email": share["owner"]})
    return 200, {"shares": out}


def shares_accept(email, body):
    _, me = member_of(email, body.get("share_id", ""))
    if not me:
        return api_error(404, "NOT_FOUND", "no such share")
    me["status"] = "active"
    return 200, {"role": me["role"], "sealed_dek": me["sealed_dek"]}


def find_member(share, user_id):
    for m in share["members"].values():
        if m["user_id"] == user_id:
            return m
    return None


def shares_set_role(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    m = find_member(share, body.get("member_user_id")) if share else None
    if not me or me["role"] != "owner" or not m:
        return 200, {"ok": False}
    m["role"] = body.get("role", m["role"])
    return 200, {"ok": True}


def shares_revoke(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    m = find_member(share, body.get("member_user_id")) if share else None
    if not me or me["role"] != "owner" or not m:
        return 200, {"ok": False}
    m["status"] = "revoked"
    return 200, {"ok": True}


def shares_sync(email, body):
    share, me = member_of(email, body.get("share_id", ""))
    if not me:
        return api_error(403, "FORBIDDEN", "not a member of this share")
    if me["role"] != "user":
        merge_records(share["records"], body.get("records"))
    return 200, {"records": record_list(share["records"])}


def auth_logout(email, _):
    return 200, {"ok": True}


UNSIGNED = {
    ("POST", "/auth/signup"): auth_signup,
    ("GET", "/auth/verify"): auth_verify,
    ("POST", "/auth/set-password"): auth_set_password,
    ("POST", "/auth/login"): auth_login,
    ("POST", "/auth/request-login"): auth_request("login"),
    ("POST", "/auth/request-reset"): auth_request("reset"),
    ("POST", "/auth/login-with-link"): auth_login_with_link,
    ("POST", "/auth/reset-with-token"): auth_reset_with_token,
}

SIGNED = {
    ("POST", "/auth/logout"): auth_logout,
    ("POST", "/sync"): sync_exchange,
    ("POST", "/sync/delete"): sync_delete,
    ("GET", "/sync/profiles"): sync_profiles,
    ("GET", "/keys/me"): keys_me,
    ("POST", "/keys/publish"): keys_publish,
    ("POST", "/keys/lookup"): keys_lookup,
    ("POST", "/shares/create"): shares_create,
    ("POST", "/shares/invite"): shares_invite,
    ("POST", "/shares/members"): shares_members,
    ("POST", "/shares/dek"): shares_dek,
    ("POST", "/shares/leave"): shares_leave,
    ("POST", "/shares/delete"): shares_delete,
    ("POST", "/shares/list"): shares_list,
    ("POST", "/shares/accept"): shares_accept,
    ("POST", "/shares/set-role"): shares_set_role,
    ("POST", "/shares/revoke"): shares_revoke,
    ("POST", "/shares/sync"): shares_sync,
}


def stateful_reply(method, path, query, headers, body_bytes):
    if method == "GET" and path.startswith("/repos/") and path.endswith("/releases"):
        return STORE.releases_status, STORE.releases
    try:
        body = json.loads(body_bytes) if body_bytes else {}
    except ValueError:
        return api_error(400, "BAD_JSON", "the body is not JSON")
    if not isinstance(body, dict):
        body = {}
    handler = UNSIGNED.get((method, path))
    if handler:
        return handler(body, query)
    handler = SIGNED.get((method, path))
    if handler:
        if path == "/auth/logout":
            email = STORE.sessions.pop(headers.get("X-Auth-Token", ""), None)
        else:
            email = STORE.sessions.get(headers.get("X-Auth-Token", ""))
        if email is None:
            return api_error(401, "UNAUTHORIZED")
        return handler(email, body)
    return api_error(404, "NOT_FOUND", "no such endpoint")


# ---- the service port -----------------------------------------------------------------------

class RecordingReader:
    """Passes reads through and keeps every byte, so a request is recorded exactly as it came."""

    def __init__(self, f):
        self.f = f
        self.seen = bytearray()

    def readline(self, limit=-1):
        data = self.f.readline(limit)
        self.seen += data
        return data

    def read(self, n=-1):
        data = self.f.read(n)
        self.seen += data
        return data

    def __getattr__(self, name):
        return getattr(self.f, name)


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.seen = bytearray()
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        with LOCK:
            STORE.requests.append({
                "method": self.command,
                "path": url.path,
                "query": url.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "raw": base64.b64encode(bytes(self.rfile.seen)).decode(),
            })
            script = self.take_script(self.command, url.path)
            if script is None:
                status, payload = stateful_reply(self.command, url.path, urllib.parse.parse_qs(url.query),
                                                 self.headers, body)
                data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
                extra = {"Content-Type": "application/json"}
        if script is not None:
            self.play(script, lambda: stateful_reply(self.command, url.path, urllib.parse.parse_qs(url.query),
                                                     self.headers, body))
            return
        self.reply(status, data, extra)

    def take_script(self, method, path):
        for i, s in enumerate(STORE.scripts):
            if s.get("method", "GET").upper() == method and s.get("path") == path:
                times = s.get("times")
                if times is not None:
                    if times <= 1:
                        STORE.scripts.pop(i)
                    else:
                        s["times"] = times - 1
                return dict(s)
        return None

    def reply(self, status, data, headers, announced=None):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data) if announced is None else announced))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def endless(self, status, announce):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        if announce is not None:
            self.send_header("Content-Length", str(announce))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"[" + b" " * 65535
        try:
            while not STOPPING.is_set():
                self.wfile.write(chunk)
                chunk = b" " * 65536
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True

    def hold(self):
        # Keeps the connection open and quiet until the client leaves or the fake stops.
        self.connection.settimeout(0.2)
        while not STOPPING.is_set():
            try:
                if self.connection.recv(1) == b"":
                    break
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except (OSError, ssl.SSLError):
                break
        self.close_connection = True

    def play(self, s, stateful):
        if s.get("gate"):
            gate = gate_event(s["gate"])
            while not gate.wait(0.2):
                if STOPPING.is_set():
                    return
            if "status" not in s and "body" not in s:
                # A gate alone only holds the request: once released it is answered statefully.
                with LOCK:
                    status, payload = stateful()
                data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
                self.reply(status, data, {"Content-Type": "application/json"})
                return
        if s.get("delay_ms"):
            time.sleep(s["delay_ms"] / 1000.0)
        if s.get("silence"):
            self.hold()
            return
        if s.get("drop"):
            self.close_connection = True
            return
        if s.get("endless_body"):
            self.endless(s.get("status", 200), s.get("announce"))
            return
        data = s.get("body", "").encode()
        headers = {"Content-Type": "application/json"}
        headers.update(s.get("headers", {}))
        if s.get("stall_body"):
            self.reply(s.get("status", 200), b"", headers, announced=len(data) + 1)
            self.hold()
            return
        if s.get("cut_body"):
            self.reply(s.get("status", 200), data, headers, announced=len(data) + 100)
            self.close_connection = True
            return
        self.reply(s.get("status", 200), data, headers)


# ---- the control port -----------------------------------------------------------------------

class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with LOCK:
            if self.path == "/requests":
                return self.answer(200, STORE.requests)
            if self.path == "/mail":
                return self.answer(200, STORE.mail)
            if self.path == "/state":
                return self.answer(200, {
                    "accounts": STORE.accounts,
                    "sessions": STORE.sessions,
                    "copies": [{"email": e, "profile": p, "name": c["name"], "records": record_list(c["records"])}
                               for (e, p), c in STORE.copies.items()],
                    "keys": STORE.keys,
                    "shares": STORE.shares,
                })
        self.answer(404, {"error": "NOT_FOUND"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        with LOCK:
            if url.path == "/releases":
                STORE.releases = raw
                STORE.releases_status = int(urllib.parse.parse_qs(url.query).get("status", ["200"])[0])
                return self.answer(200, {"ok": True})
            if url.path == "/reset":
                STORE.reset()
                return self.answer(200, {"ok": True})
            try:
                body = json.loads(raw) if raw else {}
            except ValueError:
                return self.answer(400, {"error": "BAD_JSON"})
            if url.path == "/release":
                gate_event(body.get("gate", "")).set()
                return self.answer(200, {"ok": True})
            if url.path == "/script":
                STORE.scripts.extend(body if isinstance(body, list) else [body])
                return self.answer(200, {"ok": True})
            if url.path == "/account":
                email = body["email"]
                STORE.accounts[email] = {"user_id": STORE.next_user_id, "password": body.get("password"),
                                         "active": True, "verified": True}
                STORE.next_user_id += 1
                return self.answer(200, {"user_id": STORE.accounts[email]["user_id"]})
            if url.path == "/session":
                if body.get("email") not in STORE.accounts:
                    return self.answer(404, {"error": "NO_ACCOUNT"})
                return self.answer(200, {"token": session_for(body["email"])["token"]})
        self.answer(404, {"error": "NOT_FOUND"})


# ---- start-up -------------------------------------------------------------------------------

def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
        "-out", ca_pem, "-days", "2", "-subj", "/CN=Tessaline Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem, "-days", "2",
        "-extfile", ext)
    return ca_pem, pem, key


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        conn, addr = self.socket.accept()
        # The handshake runs on the handler's thread, at its first read, so a client that never
        # finishes it cannot hold up the accept loop.
        return self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), addr


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--tls", action="store_true")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    ca_file = "-"
    if args.tls:
        ca_file, cert, key = make_certificates(args.dir)
        service = TlsServer(("127.0.0.1", 0), ServiceHandler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        service.context = ctx
        scheme = "https"
    else:
        service = PlainServer(("127.0.0.1", 0), ServiceHandler)
        scheme = "http"
    control = PlainServer(("127.0.0.1", 0), ControlHandler)

    def stop(*_):
        STOPPING.set()
        threading.Thread(target=service.shutdown, daemon=True).start()
        threading.Thread(target=control.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    print("FAKE_CLOUD %s://127.0.0.1:%d http://127.0.0.1:%d %s" %
          (scheme, service.server_address[1], control.server_address[1], ca_file), flush=True)
    service.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
