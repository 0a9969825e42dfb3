#!/usr/bin/python3
"""An independent reader and writer of the profile file, built only from the published format
and Python's own cryptography, argon2 and sqlite3 modules (zstd through the zstd tool for
reading; writing uses zstd's raw-block frames, which need no compressor).

  vault_format.py write PASSWORD OUT     build a profile with two servers
  vault_format.py read PASSWORD IN       print the profile's servers and schema version as JSON
"""
import json
import os
import sqlite3
import struct
import subprocess
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"OMNV"
VERSION = 1


def derive(password, salt):
    return hash_secret_raw(password.encode("utf-8"), salt, time_cost=3, memory_cost=65536, parallelism=4,
                           hash_len=32, type=Type.ID, version=19)


def zstd_raw_frame(data):
    # RFC 8878: magic, a frame header with a single segment and an 8-byte content size, then raw
    # blocks of at most 128 KiB, the last one flagged.
    out = bytearray(struct.pack("<I", 0xFD2FB528))
    out.append(0xE0)  # content size field 8 bytes, single segment, no checksum
    out += struct.pack("<Q", len(data))
    block_max = 128 * 1024
    chunks = [data[i:i + block_max] for i in range(0, len(data), block_max)] or [b""]
    for i, chunk in enumerate(chunks):
        last = 1 if i == len(chunks) - 1 else 0
        header = last | (0 << 1) | (len(chunk) << 3)  # block type 0: raw
        out += struct.pack("<I", header)[:3]
        out += chunk
    return bytes(out)


def build_database():
    con = sqlite3.connect(":memory:")
    # The oldest layout the program still opens: no sync columns, no notes, no schema version.
    con.executescript("""
        CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, parent_id INTEGER);
        CREATE TABLE ssh_keys (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, public_key TEXT,
                               private_key TEXT, passphrase TEXT);
        CREATE TABLE credentials (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, auth_type TEXT,
                                  username TEXT, password TEXT, key_id INTEGER);
        CREATE TABLE servers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, host TEXT, port INTEGER,
                              username TEXT, password TEXT, credential_id INTEGER, folder_id INTEGER,
                              proxy_type TEXT DEFAULT 'none', proxy_host TEXT, proxy_port INTEGER,
                              tunnels TEXT, auth_type TEXT DEFAULT 'vault', key_id INTEGER);
        CREATE TABLE commands (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, content TEXT);
        CREATE TABLE known_hosts (id INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT, port INTEGER,
                                  fingerprint TEXT);
        CREATE TABLE monitor_configs (node_id INTEGER PRIMARY KEY,
                                      enabled_metrics TEXT NOT NULL DEFAULT '["cpu","mem","disk","load"]',
                                      custom_metrics TEXT NOT NULL DEFAULT '[]',
                                      paused INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE monitor_settings (id INTEGER PRIMARY KEY, json TEXT NOT NULL);
        INSERT INTO servers (name, host, port, username) VALUES ('alpha', '10.0.0.1', 22, 'root');
        INSERT INTO servers (name, host, port, username) VALUES ('beta', '10.0.0.2', 2222, 'ops');
    """)
    con.commit()
    image = con.serialize()
    con.close()
    return image


def write(password, out):
    salt = os.urandom(16)
    nonce = os.urandom(12)
    key = derive(password, salt)
    ciphertext = AESGCM(key).encrypt(nonce, zstd_raw_frame(build_database()), None)
    with open(out, "wb") as f:
        f.write(MAGIC + bytes([VERSION]) + salt + nonce + ciphertext)


def read(password, path):
    with open(path, "rb") as f:
        content = f.read()
    if len(content) <= 32 or content[:4] != MAGIC or content[4] != VERSION:
        raise SystemExit("bad header")
    salt, nonce, ciphertext = content[5:21], content[21:33], content[33:]
    payload = AESGCM(derive(password, salt)).decrypt(nonce, ciphertext, None)
    image = subprocess.run(["zstd", "-d", "-c", "-q"], input=payload, stdout=subprocess.PIPE, check=True).stdout
    con = sqlite3.connect(":memory:")
    con.deserialize(image)
    servers = [row[0] for row in con.execute("SELECT name FROM servers ORDER BY id")]
    version = con.execute("SELECT value FROM schema_meta WHERE key = 'schema_version'").fetchone()[0]
    print(json.dumps({"servers": servers, "schema_version": version}))


if __name__ == "__main__":
    mode, password, path = sys.argv[1:4]
    write(password, path) if mode == "write" else read(password, path)
