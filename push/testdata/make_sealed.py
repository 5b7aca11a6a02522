#!/usr/bin/env python3
"""Seals push notices with a second HPKE implementation, for the device's tests.

Needs a cryptography whose hpke module seals DHKEM(X25519, HKDF-SHA256),
HKDF-SHA256, ChaCha20-Poly1305 (48 or later). Its output, sealed.json beside
this script, is kept in the tree, so the tests never need this script or that
library: run it again only to make new fixtures.

Each case is sealed as a host seals: the info is "Tovrel push v1", a zero
byte and the registration's key id; the plaintext is padded with spaces to
512 bytes, so the sealed notice is 560 bytes.
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import hpke

DOMAIN = b"Tovrel push v1"
PLAINTEXT_SIZE = 512

FULL = {"v": 1, "host_ref": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "keeper": "0123456789abcdef",
        "shell": "build", "program": "claude", "state": "blocked", "kind": "permission",
        "text": "Allow rm -rf build?", "at": 1700000000}


def without(key):
    return {k: v for k, v in FULL.items() if k != key}


# name -> (plaintext before padding, key id the host seals for; None: the device's own)
CASES = {
    "full": (json.dumps(FULL), None),
    "no optionals": (json.dumps({k: FULL[k] for k in ("v", "host_ref", "keeper", "state", "at")}), None),
    "null optionals": (json.dumps(dict(FULL, shell=None, program=None, kind=None, text=None)), None),
    "unknown key": (json.dumps(dict(FULL, colour="blue", extra={"a": [1, 2]})), None),
    "trailing zero byte": (json.dumps(FULL) + "\0", None),
    "at as a string": (json.dumps(dict(FULL, at="1700000000")), None),
    "state as a number": (json.dumps(dict(FULL, state=3)), None),
    "no v": (json.dumps(without("v")), None),
    "no host_ref": (json.dumps(without("host_ref")), None),
    "no keeper": (json.dumps(without("keeper")), None),
    "no state": (json.dumps(without("state")), None),
    "no at": (json.dumps(without("at")), None),
    "array": (json.dumps([FULL]), None),
    "another key id": (json.dumps(FULL), "00112233445566778899aabbccddeeff"),
}


def main():
    device = X25519PrivateKey.generate()
    raw_private = device.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                       serialization.NoEncryption())
    raw_public = device.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    # The registration's key id names the host's signing key; any 16 bytes of hex stand for it here.
    key_id = hashlib.sha256(os.urandom(32)).digest()[:16].hex()
    suite = hpke.Suite(hpke.KEM.X25519, hpke.KDF.HKDF_SHA256, hpke.AEAD.CHACHA20_POLY1305)
    cases = {}
    for name, (text, seal_id) in CASES.items():
        plain = text.encode()
        assert len(plain) <= PLAINTEXT_SIZE, name
        plain += b" " * (PLAINTEXT_SIZE - len(plain))
        sealed = suite.encrypt(plain, device.public_key(), info=DOMAIN + b"\0" + (seal_id or key_id).encode())
        assert len(sealed) == 560, (name, len(sealed))
        cases[name] = base64.b64encode(sealed).decode()
    out = {
        "made_by": "cryptography " + __import__("cryptography").__version__,
        "private_key": base64.b64encode(raw_private).decode(),
        "public_key": base64.b64encode(raw_public).decode(),
        "key_id": key_id,
        "cases": cases,
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sealed.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=2, sort_keys=True)
        f.write("\n")
    print("wrote", path, file=sys.stderr)


if __name__ == "__main__":
    main()
