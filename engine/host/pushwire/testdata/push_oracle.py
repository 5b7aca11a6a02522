#!/usr/bin/env python3
"""A second reading of the sealed push format, over Debian's python3-cryptography.

Reads cases written by the C++ side (hex fields, one JSON array) and checks each
against the format as documented: the signed bytes and their Ed25519 signature,
the key id, the shell tag, and the sealed notice, opened with RFC 9180's steps
written out here over X25519, HKDF-SHA256 and ChaCha20-Poly1305. Where the
installed cryptography has HPKE of its own, the notice is opened with that too.
Prints one line per check group and exits non-zero on the first mismatch.
"""
import hashlib
import hmac as std_hmac
import json
import sys

from cryptography.hazmat.primitives import hashes, hmac, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey, Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF, HKDFExpand

SIGNATURE_LABEL = b"Tovrel push v1"
TAG_LABEL = b"Tovrel push shell tag 1"
RAW = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)

KEM_ID, KDF_ID, AEAD_ID = 0x0020, 0x0001, 0x0003
KEM_SUITE = b"KEM" + KEM_ID.to_bytes(2, "big")
HPKE_SUITE = b"HPKE" + KEM_ID.to_bytes(2, "big") + KDF_ID.to_bytes(2, "big") + AEAD_ID.to_bytes(2, "big")


def extract(salt, ikm):
    h = hmac.HMAC(salt or bytes(32), hashes.SHA256())
    h.update(ikm)
    return h.finalize()


def expand(prk, info, length):
    return HKDFExpand(hashes.SHA256(), length, info).derive(prk)


def labeled_extract(suite, salt, label, ikm):
    return extract(salt, b"HPKE-v1" + suite + label + ikm)


def labeled_expand(suite, prk, label, info, length):
    return expand(prk, length.to_bytes(2, "big") + b"HPKE-v1" + suite + label + info, length)


def open_base(sealed, private_bytes, info):
    """RFC 9180 section 5.1.1 (SetupBaseR) and 5.2 (Open), sequence number 0, empty aad."""
    enc, ct = sealed[:32], sealed[32:]
    sk = X25519PrivateKey.from_private_bytes(private_bytes)
    dh = sk.exchange(X25519PublicKey.from_public_bytes(enc))
    pk_rm = sk.public_key().public_bytes(*RAW)
    eae_prk = labeled_extract(KEM_SUITE, b"", b"eae_prk", dh)
    shared = labeled_expand(KEM_SUITE, eae_prk, b"shared_secret", enc + pk_rm, 32)
    context = (b"\x00" + labeled_extract(HPKE_SUITE, b"", b"psk_id_hash", b"")
               + labeled_extract(HPKE_SUITE, b"", b"info_hash", info))
    secret = labeled_extract(HPKE_SUITE, shared, b"secret", b"")
    key = labeled_expand(HPKE_SUITE, secret, b"key", context, 32)
    nonce = labeled_expand(HPKE_SUITE, secret, b"base_nonce", context, 12)
    return ChaCha20Poly1305(key).decrypt(nonce, ct, b"")


def library_hpke_open(sealed, private_bytes, info):
    """The machine's own HPKE, when its cryptography has one; None otherwise."""
    try:
        from cryptography.hazmat.primitives import hpke  # newer than Debian 12's
    except ImportError:
        return None
    aead = getattr(hpke.AEAD, "CHACHA20_POLY1305", None)
    if aead is None:
        return None
    # Its single-shot form takes the encapsulated key and the ciphertext as one string, as the notice carries them.
    suite = hpke.Suite(hpke.KEM.X25519, hpke.KDF.HKDF_SHA256, aead)
    return suite.decrypt(sealed, X25519PrivateKey.from_private_bytes(private_bytes), info=info)


def check(what, ok):
    if not ok:
        print("mismatch:", what)
        sys.exit(1)


def main():
    cases = json.load(open(sys.argv[1]))
    library_opened = None
    for c in cases:
        b = {k: bytes.fromhex(v) for k, v in c.items() if k.endswith("_hex")}
        seed, public = b["seed_hex"], b["public_hex"]
        check("public key", Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(*RAW) == public)
        message = b"\x00".join([SIGNATURE_LABEL, c["method"].encode(), c["path"].encode(), c["time"].encode(),
                                c["nonce"].encode(), b["body_hex"]])
        Ed25519PublicKey.from_public_bytes(public).verify(b["signature_hex"], message)
        key_id = hashlib.sha256(public).digest()[:16].hex()
        check("key id", key_id == c["key_id"])
        tag_key = HKDF(hashes.SHA256(), 32, None, TAG_LABEL).derive(seed)
        check("tag", std_hmac.new(tag_key, c["keeper"].encode(), hashlib.sha256).hexdigest() == c["tag"])
        info = SIGNATURE_LABEL + b"\x00" + key_id.encode()
        plain = open_base(b["sealed_hex"], b["device_private_hex"], info)
        check("opened notice", plain == b["plaintext_hex"])
        check("notice json", json.loads(plain.decode())["keeper"] == c["keeper"])
        opened = library_hpke_open(b["sealed_hex"], b["device_private_hex"], info)
        if opened is not None:
            check("notice opened by the library's HPKE", opened == b["plaintext_hex"])
            library_opened = True
    print("signatures, key ids and tags: ok")
    print("sealed notices opened by RFC 9180's steps: ok")
    print("library HPKE: ok" if library_opened else "library HPKE: skipped, this cryptography has none")


if __name__ == "__main__":
    main()
