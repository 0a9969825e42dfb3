#!/usr/bin/env python3
"""An SSH server of the tests built on Debian's python3-asyncssh: a second SSH implementation that
starts its own key exchanges often, so a test sees many re-keys in a few megabytes.

Start:
    python3 asyncssh_server.py --port PORT --user NAME --password-file FILE --log FILE
                               [--rekey-bytes N] [--hold-during-kex [--rekey-on-received]]
It listens on 127.0.0.1:PORT with a fresh Ed25519 host key. It accepts one user with the password
read from the file (kept off the command line), and offers SFTP (the server's own file system), a
shell or a command run by /bin/sh on every session channel (with or without a pseudo-terminal),
and direct-tcpip forwards to 127.0.0.1 only. After every N bytes it sends, the server starts a key
exchange (asyncssh's rekey_bytes). The log gets asyncssh's informational lines and one line
"REKEY" each time the server begins a key exchange after a connection's first. SIGTERM or SIGINT
ends it.

Debian's build of asyncssh 2.10.1 (2.10.1-2+deb12u2) goes on sending channel data, window
adjusts and replies right after its own KEXINIT, before its NEWKEYS, which RFC 4253 section 7.1
forbids (asyncssh's own releases hold such messages back until the exchange ends). That is the
server as a user meets it, and the default here. With --hold-during-kex the server holds them
back as asyncssh's releases do, so a test sees a server that re-keys often and keeps to the RFC;
--rekey-on-received then also counts the bytes it receives towards N, as OpenSSH's RekeyLimit
does.
"""

import argparse
import asyncio
import logging
import re
import signal
import time

import asyncssh
import asyncssh.connection
from asyncssh.constants import MSG_KEX_LAST, MSG_SERVICE_ACCEPT, MSG_SERVICE_REQUEST

KEX_BEGUN = re.compile(r"\[(conn=\d+)[^\]]*\] Beginning key exchange")


class RekeyCounter(logging.Handler):
    """Writes "REKEY" for every key exchange after the connection's first."""

    def __init__(self, path):
        super().__init__(level=logging.DEBUG)
        self.out = open(path, "a", buffering=1)
        self.seen = {}

    def emit(self, record):
        text = record.getMessage()
        # asyncssh's connection logger puts the connection's name first: "[conn=0] ...".
        begun = KEX_BEGUN.match(text)
        if begun:
            conn = begun.group(1)
            if self.seen.get(conn):
                self.out.write("REKEY\n")
            self.seen[conn] = True
        elif record.levelno >= logging.INFO:
            self.out.write(text + "\n")


class LoopbackServer(asyncssh.SSHServer):
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return username == self.user and password == self.password

    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        return dest_host in ("127.0.0.1", "localhost")


def hold_during_kex(count_received):
    """Holds every message but the transport's own while a key exchange runs, as asyncssh's
    releases do. The check that may start a re-key comes first, as in send_packet itself; with
    `count_received` it counts the bytes received since the last exchange too, as OpenSSH's
    RekeyLimit does, so an upload re-keys as often as a download."""
    SSHConnection = asyncssh.connection.SSHConnection
    send_packet = SSHConnection.send_packet
    send_kexinit = SSHConnection._send_kexinit
    data_received = SSHConnection.data_received

    def counting_data_received(self, data, datatype=None):
        if count_received and self._kex_complete:
            self._received_since_kex = getattr(self, "_received_since_kex", 0) + len(data)
        data_received(self, data, datatype)

    def counting_send_kexinit(self):
        self._received_since_kex = 0
        send_kexinit(self)

    def held_send_packet(self, pkttype, *args, handler=None):
        moved = self._rekey_bytes_sent + getattr(self, "_received_since_kex", 0)
        if (self._auth_complete and self._kex_complete and
                (moved >= self._rekey_bytes or
                 (self._rekey_seconds and time.monotonic() >= self._rekey_time))):
            self._send_kexinit()
            self._kexinit_sent = True
        if (not self._kex_complete and
                (pkttype > MSG_KEX_LAST or pkttype in (MSG_SERVICE_REQUEST, MSG_SERVICE_ACCEPT))):
            # Sent in order once the exchange ends (_send_deferred_packets).
            self._deferred_packets.append((pkttype, args))
            return
        send_packet(self, pkttype, *args, handler=handler)

    SSHConnection.data_received = counting_data_received
    SSHConnection._send_kexinit = counting_send_kexinit
    SSHConnection.send_packet = held_send_packet


async def run_shell(process):
    """The session's command (or an interactive shell) run by /bin/sh, its output unchanged."""
    command = process.command
    argv = ["/bin/sh", "-c", command] if command else ["/bin/sh", "-i"]
    proc = await asyncio.create_subprocess_exec(
        *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.STDOUT, start_new_session=True)
    await process.redirect(stdin=proc.stdin, stdout=proc.stdout)
    status = await proc.wait()
    await process.stdout.drain()
    process.exit(status if status >= 0 else 255)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--rekey-bytes", type=int, default=16 << 20)
    parser.add_argument("--log", required=True)
    parser.add_argument("--hold-during-kex", action="store_true")
    parser.add_argument("--rekey-on-received", action="store_true")
    args = parser.parse_args()
    if args.hold_during_kex:
        hold_during_kex(args.rekey_on_received)
    with open(args.password_file, encoding="utf-8") as f:
        password = f.read()

    counter = RekeyCounter(args.log)
    logger = logging.getLogger("asyncssh")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(counter)
    asyncssh.set_debug_level(1)

    host_key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(
        lambda: LoopbackServer(args.user, password), "127.0.0.1", args.port,
        server_host_keys=[host_key], process_factory=run_shell,
        sftp_factory=True, allow_scp=False, line_editor=False, encoding=None,
        rekey_bytes=args.rekey_bytes, keepalive_interval=0)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
