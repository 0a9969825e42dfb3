#!/usr/bin/python3
"""An independent sealer and opener of share grants and wrapped identity keys, built only from
the published layout with Python's cryptography and argon2 modules. All values are hex.

  share_seal.py keypair                        print "PRIVATE PUBLIC" of a new X25519 key pair
  share_seal.py seal PUBLIC PLAINTEXT          print a grant sealing PLAINTEXT for PUBLIC
  share_seal.py open PRIVATE GRANT             print the plaintext of GRANT
  share_seal.py wrap PASSPHRASE SALT PRIVATE   print PRIVATE wrapped under the passphrase
  share_seal.py unwrap PASSPHRASE SALT WRAPPED print the private key inside WRAPPED
"""
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.serialization import Encoding, NoEncryption, PrivateFormat, PublicFormat
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

INFO = b"tessaline-share-seal-v1"


def raw_public(private):
    return private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def raw_private(private):
    return private.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption())


def seal_key(shared, ephemeral_public, recipient_public):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral_public + recipient_public,
                info=INFO).derive(shared)


def seal(recipient_public, plaintext):
    ephemeral = X25519PrivateKey.generate()
    shared = ephemeral.exchange(X25519PublicKey.from_public_bytes(recipient_public))
    key = seal_key(shared, raw_public(ephemeral), recipient_public)
    nonce = os.urandom(12)
    return raw_public(ephemeral) + nonce + AESGCM(key).encrypt(nonce, plaintext, None)


def open_grant(private_raw, grant):
    private = X25519PrivateKey.from_private_bytes(private_raw)
    ephemeral_public = grant[:32]
    shared = private.exchange(X25519PublicKey.from_public_bytes(ephemeral_public))
    key = seal_key(shared, ephemeral_public, raw_public(private))
    return AESGCM(key).decrypt(grant[32:44], grant[44:], None)


def passphrase_key(passphrase, salt):
    return hash_secret_raw(passphrase.encode("utf-8"), salt, time_cost=3, memory_cost=65536, parallelism=4,
                           hash_len=32, type=Type.ID, version=19)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "keypair":
        private = X25519PrivateKey.generate()
        print(raw_private(private).hex(), raw_public(private).hex())
    elif command == "seal":
        print(seal(bytes.fromhex(args[0]), bytes.fromhex(args[1])).hex())
    elif command == "open":
        print(open_grant(bytes.fromhex(args[0]), bytes.fromhex(args[1])).hex())
    elif command == "wrap":
        key = passphrase_key(args[0], bytes.fromhex(args[1]))
        nonce = os.urandom(12)
        print((nonce + AESGCM(key).encrypt(nonce, bytes.fromhex(args[2]), None)).hex())
    elif command == "unwrap":
        key = passphrase_key(args[0], bytes.fromhex(args[1]))
        wrapped = bytes.fromhex(args[2])
        print(AESGCM(key).decrypt(wrapped[:12], wrapped[12:], None).hex())
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
