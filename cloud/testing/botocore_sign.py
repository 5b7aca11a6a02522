#!/usr/bin/env python3
# Tests only: signs requests with botocore's SigV4Auth, the outside oracle of
# our signer. Reads one JSON request per line on stdin and prints for each
# the Authorization header botocore computes at the given time.
import json
import sys

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

for line in sys.stdin:
    r = json.loads(line)
    request = AWSRequest(method=r["method"], url=r["url"], data=r["body"].encode())
    for name, value in r["headers"]:
        request.headers[name] = value
    signer = SigV4Auth(Credentials(r["key"], r["secret"]), r["service"], r["region"])
    # add_auth reads the clock; these are its steps at a fixed time.
    request.context["timestamp"] = r["date"]
    signer._modify_request_before_signing(request)
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    print("AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s"
          % (signer.scope(request), signer.signed_headers(signer.headers_to_sign(request)), signature))
    sys.stdout.flush()
