"""Prints the Authorization value that botocore makes for the request in a file.

Its lines are the service ("v2" for that version of S3), the verb, the path, the query, and the fields.
"""

import sys
from http.client import HTTPMessage
from urllib.parse import unquote, urlsplit

from botocore.auth import HmacV1Auth, S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

credentials = Credentials("AKIDEXAMPLE", "secret/key+1")
with open(sys.argv[1], encoding="utf-8") as file:
    service, verb, path, query, *fields = file.read().splitlines()


def add_fields(headers):
    for field in fields:
        name, _, value = field.partition(":")
        headers[name] = value


def sign_v2():
    headers = HTTPMessage()
    add_fields(headers)
    signer = HmacV1Auth(credentials)
    date = headers["Date"].strip()
    signer._get_date = lambda: date
    return "AWS AKIDEXAMPLE:" + signer.get_signature(verb, urlsplit(f"{path}?{query}"), headers)


def sign_v4():
    # botocore is given what its own clients give it: decoded parameters, and an object key encoded once.
    is_s3 = service == "s3"
    sent_path = percent_encode(unquote(path or "/"), safe="/~") if is_s3 else path
    items = [item.partition("=") for item in query.split("&") if item]
    params = [(unquote(name), unquote(value)) for name, _, value in items]

    request = AWSRequest(verb, "https://example.com" + sent_path, params=params)
    add_fields(request.headers)
    request.context["timestamp"] = request.headers["x-amz-date"]

    signer = (S3SigV4Auth if is_s3 else SigV4Auth)(credentials, service, "eu-west-2")
    text = signer.string_to_sign(request, signer.canonical_request(request))
    signer._inject_signature_to_request(request, signer.signature(text, request))
    return request.headers["Authorization"].replace(", ", ",")


print(sign_v2() if service == "v2" else sign_v4(), end="")
