#!/usr/bin/env python3
"""A push relay stand-in for the sender's tests, over TLS on 127.0.0.1.

    relay_standin.py FOLDER PUSHWIRE_TESTDATA

Makes a test CA (FOLDER/ca.pem) and four listeners on free ports, written
to FOLDER/ports.json once they listen:

    good        a certificate for localhost and 127.0.0.1 from the test CA
    wrong_name  a certificate from the test CA for another host
    other_ca    a certificate for localhost from a CA nobody is given
    plain       no TLS, as a relay on this machine may be reached

Every request is checked and written as one JSON line to FOLDER/log.jsonl:
its headers, whether X-Push-Key names a key of the script and the Ed25519
signature over the signed bytes holds, and the sealed notice opened with the
device's private key (the HPKE steps of push_oracle.py). The answer follows
FOLDER/script.json, read afresh for every request:

    {"status": 202, "headers": {"Retry-After": "30"}, "server_time": 1800000000,
     "keys": {"<key id>": {"public": "<base64>", "device": "<hex of the X25519 private key>"}}}

X-Push-Server-Time is sent when server_time is given. GET /v1/time answers
200 with the same header.

Requests of a device's client (paths under /v1/devices) follow the script's
"device" instead: {"signer": "<base64 Ed25519 public key>", "answers": [...]}.
The n-th such request since the script was written takes answers[n], the
last one again once they run out; an answer is {"status": 200, "body":
"<text as sent>", "server_time": "<header text>"}, each optional. These are
logged with their headers, body and whether the signature holds for signer.
"""
import base64
import datetime
import ipaddress
import json
import os
import shutil
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.x509.oid import NameOID

FOLDER = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from push_oracle import SIGNATURE_LABEL, open_base  # noqa: E402

LOG_LOCK = threading.Lock()


def write_pem(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_cert(name, key, issuer_name, issuer_key, sans, ca):
    now = datetime.datetime.utcnow()
    b = (x509.CertificateBuilder()
         .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
         .issuer_name(issuer_name)
         .public_key(key.public_key())
         .serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(days=1))
         .not_valid_after(now + datetime.timedelta(days=30))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def make_ca(name):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    return key, subject, make_cert(name, key, subject, key, None, True)


def server_context(label, ca, sans):
    ca_key, ca_name, _ = ca
    key = ec.generate_private_key(ec.SECP256R1())
    cert = make_cert(label, key, ca_name, ca_key, sans, False)
    cert_path = os.path.join(FOLDER, label + ".pem")
    key_path = os.path.join(FOLDER, label + ".key")
    write_pem(cert_path, cert.public_bytes(serialization.Encoding.PEM))
    write_pem(key_path, key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    return ctx


def script():
    try:
        with open(os.path.join(FOLDER, "script.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


DEVICE_TURN = {"script": None, "n": 0}


def device_answer(s):
    """The script's next answer to a device's request."""
    device = s.get("device", {})
    with LOG_LOCK:
        if DEVICE_TURN["script"] != device:
            DEVICE_TURN["script"], DEVICE_TURN["n"] = device, 0
        answers = device.get("answers") or [{}]
        answer = answers[min(DEVICE_TURN["n"], len(answers) - 1)]
        DEVICE_TURN["n"] += 1
    return device, answer


def log(entry):
    with LOG_LOCK, open(os.path.join(FOLDER, "log.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def check_post(headers, body, keys):
    """What the relay would check of a push, and the notice it carries."""
    out = {"key_ok": False, "signature_ok": False, "nonce_ok": False}
    key_id = headers.get("X-Push-Key", "")
    key = keys.get(key_id)
    request = json.loads(body)
    out["request"] = request
    if key is None or request.get("key_id") != key_id:
        return out
    out["key_ok"] = True
    nonce = headers.get("X-Push-Nonce", "")
    out["nonce_ok"] = len(nonce) == 24 and len(base64.b64decode(nonce, validate=True)) == 16
    message = b"\x00".join([SIGNATURE_LABEL, b"POST", b"/v1/push", headers.get("X-Push-Time", "").encode(),
                            nonce.encode(), body])
    try:
        Ed25519PublicKey.from_public_bytes(base64.b64decode(key["public"])).verify(
            base64.b64decode(headers.get("X-Push-Signature", "")), message)
        out["signature_ok"] = True
    except Exception:  # noqa: BLE001 - any failure is a bad signature
        pass
    sealed = base64.b64decode(request["sealed"], validate=True)
    out["sealed_size"] = len(sealed)
    plain = open_base(sealed, bytes.fromhex(key["device"]), SIGNATURE_LABEL + b"\x00" + key_id.encode())
    out["plain_size"] = len(plain)
    out["notification"] = json.loads(plain.decode())
    return out


def handler_for(listener):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, headers):
            s = script()
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            if s.get("server_time") is not None:
                self.send_header("X-Push-Server-Time", str(s["server_time"]))
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"{}")

        def device_request(self):
            length = self.headers.get("Content-Length")
            body = self.rfile.read(int(length)) if length else b""
            device, answer = device_answer(script())
            time, nonce = self.headers.get("X-Push-Time", ""), self.headers.get("X-Push-Nonce", "")
            entry = {"listener": listener, "method": self.command, "path": self.path,
                     "user_agent": self.headers.get("User-Agent", ""),
                     "content_type": self.headers.get("Content-Type", ""),
                     "content_length": length, "time": time, "nonce": nonce,
                     "body": body.decode("utf-8", "replace"), "signature_ok": False}
            message = b"\x00".join([SIGNATURE_LABEL, self.command.encode(), self.path.encode(), time.encode(),
                                    nonce.encode(), body])
            try:
                Ed25519PublicKey.from_public_bytes(base64.b64decode(device.get("signer", ""))).verify(
                    base64.b64decode(self.headers.get("X-Push-Signature", "")), message)
                entry["signature_ok"] = True
            except Exception:  # noqa: BLE001 - any failure is a bad signature
                pass
            log(entry)
            out = answer.get("body", "").encode()
            self.send_response(answer.get("status", 200))
            if "server_time" in answer:
                self.send_header("X-Push-Server-Time", answer["server_time"])
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)

        do_PUT = device_request
        do_DELETE = device_request

        def do_GET(self):
            if self.path.startswith("/v1/devices"):
                return self.device_request()
            log({"listener": listener, "method": "GET", "path": self.path,
                 "user_agent": self.headers.get("User-Agent", "")})
            self.answer(200 if self.path == "/v1/time" else 404, {})

        def do_POST(self):
            if self.path.startswith("/v1/devices"):
                return self.device_request()
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            s = script()
            entry = {"listener": listener, "method": "POST", "path": self.path,
                     "user_agent": self.headers.get("User-Agent", ""),
                     "content_type": self.headers.get("Content-Type", ""),
                     "time": self.headers.get("X-Push-Time", ""),
                     # The post as sent, for a device's side to check and open as the relay hands it on.
                     "raw": {"body": body.decode("utf-8", "replace"), "time": self.headers.get("X-Push-Time", ""),
                             "nonce": self.headers.get("X-Push-Nonce", ""),
                             "signature": self.headers.get("X-Push-Signature", "")}}
            try:
                entry.update(check_post(self.headers, body, s.get("keys", {})))
            except Exception as e:  # noqa: BLE001 - written down for the test to see
                entry["error"] = repr(e)
            log(entry)
            self.answer(s.get("status", 202), s.get("headers", {}))

    return Handler


def serve(listener, ctx):
    server = HTTPServer(("127.0.0.1", 0), handler_for(listener))
    if ctx is not None:
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    ca = make_ca("Norvo test relay CA")
    other = make_ca("Somebody else's CA")
    write_pem(os.path.join(FOLDER, "ca.pem"), ca[2].public_bytes(serialization.Encoding.PEM))
    local = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    ports = {
        "good": serve("good", server_context("good", ca, local)),
        "wrong_name": serve("wrong_name", server_context("wrong_name", ca, [x509.DNSName("elsewhere.test")])),
        "other_ca": serve("other_ca", server_context("other_ca", other, local)),
        "plain": serve("plain", None),
    }
    tmp = os.path.join(FOLDER, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.rename(tmp, os.path.join(FOLDER, "ports.json"))
    # Until the test binary closes standard input or ends. The test binary
    # keeps its stand-in for its whole life and so never gets to remove the
    # folder: it is ours to remove once nobody can ask for it again.
    sys.stdin.read()
    shutil.rmtree(FOLDER, ignore_errors=True)


if __name__ == "__main__":
    main()
