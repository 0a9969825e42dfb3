#!/usr/bin/env python3
"""A TCP relay on loopback that makes a fast link slow: every byte reaches the other side a fixed
delay after it arrived, in each direction, so a relay in front of the loopback sshd with 10 ms
gives a 20 ms round trip. It can also hold a direction after a byte budget, so a test can stop
a transfer at a known point and let it go on later. Python's standard library only.

Start:
    python3 delay_relay.py --target PORT [--delay-ms 10]
It listens on a free port of 127.0.0.1 and, once it listens, prints one line:
    RELAY <port>
Every connection to that port gets its own connection to 127.0.0.1:PORT.

Commands on standard input, one a line ("up" is towards the target, "down" back from it; a
hold counts the bytes of all connections together):
    hold up|down N    let N more bytes through that direction, then hold the rest
    release up|down   let everything through again
    sync              print "SYNCED" once every command before it is in force
When a held direction has bytes it may not pass, the relay prints "HELD up|down" once for that
hold. The end of standard input, SIGTERM or SIGINT ends it.
"""

import argparse
import asyncio
import signal
import socket
import sys

CHUNK_BYTES = 256 * 1024
# Chunks waiting out their delay per connection and direction; a full queue stops the reading
# side, so the sender still feels the receiver's pace.
QUEUE_CHUNKS = 256


class Direction:
    def __init__(self, name):
        self.name = name
        self.budget = None  # None: no hold
        self.announced = False
        self.changed = asyncio.Event()

    def hold(self, budget):
        self.budget = budget
        self.announced = False
        self._wake()

    def release(self):
        self.budget = None
        self._wake()

    def _wake(self):
        self.changed.set()
        self.changed = asyncio.Event()

    async def take(self, wanted):
        """How many of `wanted` bytes may pass now, waiting while the direction is held."""
        while self.budget is not None and self.budget == 0:
            if not self.announced:
                self.announced = True
                print(f"HELD {self.name}", flush=True)
            await self.changed.wait()
        if self.budget is None:
            return wanted
        n = min(wanted, self.budget)
        self.budget -= n
        return n


async def pump(reader, writer, direction, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(QUEUE_CHUNKS)

    async def read_side():
        try:
            while True:
                data = await reader.read(CHUNK_BYTES)
                await queue.put((loop.time() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await queue.put((loop.time() + delay, b""))

    async def write_side():
        try:
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                view = memoryview(data)
                while view:
                    n = await direction.take(len(view))
                    writer.write(view[:n])
                    view = view[n:]
                    await writer.drain()
        except (ConnectionError, OSError):
            return

    reading = asyncio.ensure_future(read_side())
    try:
        await write_side()
    finally:
        reading.cancel()


async def serve(target, delay, directions):
    async def on_client(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await asyncio.gather(
                pump(client_reader, server_writer, directions["up"], delay),
                pump(server_reader, client_writer, directions["down"], delay),
            )
        finally:
            for w in (client_writer, server_writer):
                w.close()

    server = await asyncio.start_server(on_client, "127.0.0.1", 0)
    print(f"RELAY {server.sockets[0].getsockname()[1]}", flush=True)
    return server


async def read_commands(directions):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        words = line.decode().split()
        if len(words) == 3 and words[0] == "hold" and words[1] in directions:
            directions[words[1]].hold(int(words[2]))
        elif len(words) == 2 and words[0] == "release" and words[1] in directions:
            directions[words[1]].release()
        elif words == ["sync"]:
            print("SYNCED", flush=True)
        elif words:
            print(f"UNKNOWN {' '.join(words)}", flush=True)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=10.0)
    args = parser.parse_args()
    directions = {"up": Direction("up"), "down": Direction("down")}
    server = await serve(args.target, args.delay_ms / 1000.0, directions)
    stop = asyncio.get_running_loop().create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    commands = asyncio.ensure_future(read_commands(directions))
    await asyncio.wait([stop, commands], return_when=asyncio.FIRST_COMPLETED)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
