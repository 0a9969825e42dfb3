#!/usr/bin/env python3
"""An SSH server on loopback, built on Debian's python3-asyncssh, whose exec channels print a fixed
text and then end in one chosen way, so that a test can tell how the client reads each ending.

Start:
    python3 asyncssh_exec_server.py --port PORT --end ENDING
Any user name and password are accepted. Every exec request, whatever its command, gets the text
"ENGINE:systemd\\npartial-" followed by 4096 "u" characters and a line feed on standard output,
then its channel ends as ENDING says:
    eof-close   the exit status 0, end-of-file, then the channel's close (an ordinary end)
    close       the channel's close without end-of-file or exit status
    drop        the TCP connection is dropped, with no channel close and no SSH disconnect message
Before a drop the channel goes on with 10 MiB more "u" characters, more than the client's first
channel window: that the server could send them shows the client has read output, so it had
taken the answer to its exec request before the connection went.
SIGTERM or SIGINT ends the server.
"""

import argparse
import asyncio
import signal

import asyncssh

OUTPUT = "ENGINE:systemd\npartial-" + "u" * 4096 + "\n"
PAST_THE_WINDOW = 10 * 1024 * 1024
CHUNK = 64 * 1024


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return True


def make_handler(ending):
    async def handle(process):
        process.stdout.write(OUTPUT)
        # The text is on its way before the channel or the connection goes.
        await process.stdout.drain()
        chan = process.channel
        if ending == "eof-close":
            chan.write_eof()
            process.exit(0)
        elif ending == "close":
            chan.close()
        elif ending == "drop":
            for _ in range(PAST_THE_WINDOW // CHUNK):
                process.stdout.write("u" * CHUNK)
                await process.stdout.drain()
            chan.get_extra_info("connection").abort()

    return handle


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--end", choices=["eof-close", "close", "drop"], required=True)
    args = parser.parse_args()
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(
        Server,
        "127.0.0.1",
        args.port,
        server_host_keys=[key],
        process_factory=make_handler(args.end),
    )
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
