#!/usr/bin/python3
"""An independent DICOMweb client for tests and benchmarks, standard library and requests only.

It does what a common Python DICOMweb client does, the same way (searches through http.client,
so that the query text reaches the archive exactly as built):
  search    QIDO-RS of studies with the filters of our study search, paged with limit/offset
            until a page comes back short; prints a JSON array of the fields a study match holds.
  retrieve  WADO-RS of one study, the multipart answer read as a stream (requests' iter_content)
            and split on its boundary, one file per part; prints a JSON object {count, seconds}.

Usage:
  dicomweb_reference.py search   --url BASE [--user U --password P] [--patient-name X]
                                 [--patient-id X] [--modalities CT\\MR] [--date-from YYYYMMDD]
                                 [--date-to YYYYMMDD] [--limit N]
  dicomweb_reference.py retrieve --url BASE [--user U --password P] --study UID --out DIR
                                 [--chunk-size BYTES] [--parse]
"""

import argparse
import base64
import http.client
import io
import json
import os
import sys
import time
import urllib.parse

import requests

# Tags of the study-level attributes a study match carries, as (field name, tag).
STUDY_FIELDS = [
    ("patientName", "00100010"),
    ("patientId", "00100020"),
    ("studyDate", "00080020"),
    ("studyTime", "00080030"),
    ("studyDescription", "00081030"),
    ("modalitiesInStudy", "00080061"),
    ("studyInstanceUid", "0020000D"),
    ("accessionNumber", "00080050"),
    ("numberOfSeries", "00201206"),
    ("numberOfInstances", "00201208"),
]


def make_session(args):
    session = requests.Session()
    if args.user:
        session.auth = (args.user, args.password or "")
    return session


def value_text(element):
    """A DICOM JSON element as C-FIND would give it: values joined by a backslash, a person name
    as its alphabetic group, numbers as their decimal text."""
    if not element:
        return ""
    values = element.get("Value") or []
    texts = []
    for v in values:
        if isinstance(v, dict):
            texts.append(v.get("Alphabetic", ""))
        elif isinstance(v, float) and v.is_integer():
            texts.append(str(int(v)))
        else:
            texts.append(str(v))
    return "\\".join(texts)


def query_string(params):
    """Matching values keep their wildcards and name separators as typed ("*", "?", "^"): some
    archives (Orthanc among them) match the query text without percent-decoding it."""
    pairs = []
    for key, value in params.items():
        for v in value if isinstance(value, list) else [value]:
            pairs.append("%s=%s" % (key, urllib.parse.quote(v, safe="*?^,-._~:")))
    return "&".join(pairs)


def search(args):
    params = {}
    if args.patient_name:
        params["PatientName"] = args.patient_name
    if args.patient_id:
        params["PatientID"] = args.patient_id
    if args.modalities:
        # Several modalities are one list-of-values match, comma separated in a query string.
        params["ModalitiesInStudy"] = ",".join(m for m in args.modalities.split("\\") if m)
    if args.date_from or args.date_to:
        params["StudyDate"] = "%s-%s" % (args.date_from or "", args.date_to or "")
    params["includefield"] = [tag for _, tag in STUDY_FIELDS]
    base = urllib.parse.urlsplit(args.url.rstrip("/") + "/studies")
    connection_class = http.client.HTTPSConnection if base.scheme == "https" else http.client.HTTPConnection
    connection = connection_class(base.hostname, base.port, timeout=60)
    headers = {"Accept": "application/dicom+json"}
    if args.user:
        token = base64.b64encode(("%s:%s" % (args.user, args.password or "")).encode("utf-8")).decode("ascii")
        headers["Authorization"] = "Basic " + token
    found = []
    offset = 0
    started = time.perf_counter()
    while True:
        page_params = dict(params, limit=str(args.limit), offset=str(offset))
        # The query goes exactly as built: requests (urllib3) would percent-encode "^" again.
        connection.request("GET", base.path + "?" + query_string(page_params), headers=headers)
        reply = connection.getresponse()
        body = reply.read()
        if reply.status == 204:
            break
        if reply.status != 200:
            raise ValueError("QIDO-RS answered HTTP %d: %s" % (reply.status, body[:200]))
        page = json.loads(body) if body.strip() else []
        found.extend(page)
        if len(page) < args.limit:
            break
        offset += len(page)
    connection.close()
    seconds = time.perf_counter() - started
    out = [{name: value_text(ds.get(tag)) for name, tag in STUDY_FIELDS} for ds in found]
    if args.timing:
        sys.stderr.write("search_seconds: %.4f\n" % seconds)
    json.dump(out, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


def boundary_of(content_type):
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.strip().lower() == "boundary":
            return value.strip().strip('"').encode("latin-1")
    raise ValueError("no boundary in %r" % content_type)


def part_body(part):
    """The content of one part: what follows its header block."""
    head, sep, body = part.partition(b"\r\n\r\n")
    if not sep:
        raise ValueError("a part without headers")
    return body


def iter_parts(reply, chunk_size):
    """Streamed split of a multipart/related answer: chunks are appended to a buffer and every
    complete part (up to the next delimiter) is handed on as soon as it is there."""
    boundary = boundary_of(reply.headers.get("Content-Type", ""))
    marker = b"--" + boundary
    delimiter = b"\r\n" + marker
    data = b""
    started = False
    for chunk in reply.iter_content(chunk_size=chunk_size):
        data += chunk
        if not started:
            at = data.find(marker)
            if at < 0:
                continue
            data = data[at + len(marker):]
            started = True
        while True:
            at = data.find(delimiter)
            if at < 0:
                break
            part, data = data[:at], data[at + len(delimiter):]
            # What follows a delimiter is CRLF (another part) or "--" (the end).
            if part.startswith(b"\r\n"):
                part = part[2:]
            yield part_body(part)
            if data.startswith(b"--"):
                return
    if started and data.strip() and not data.startswith(b"--"):
        raise ValueError("the answer ended inside a part")


def retrieve(args):
    session = make_session(args)
    url = "%s/studies/%s" % (args.url.rstrip("/"), args.study)
    os.makedirs(args.out, exist_ok=True)
    started = time.perf_counter()
    headers = {"Accept": 'multipart/related; type="application/dicom"; transfer-syntax=*'}
    count = 0
    with session.get(url, headers=headers, stream=True, timeout=60) as reply:
        reply.raise_for_status()
        for body in iter_parts(reply, args.chunk_size):
            if args.parse:
                import pydicom

                pydicom.dcmread(io.BytesIO(body))
            count += 1
            with open(os.path.join(args.out, "part%05d.dcm" % count), "wb") as f:
                f.write(body)
    seconds = time.perf_counter() - started
    print(json.dumps({"count": count, "seconds": round(seconds, 4)}))


def main():
    parser = argparse.ArgumentParser(description="Reference DICOMweb client")
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("search", "retrieve"):
        p = sub.add_parser(name)
        p.add_argument("--url", required=True, help="base URL of the DICOMweb services")
        p.add_argument("--user")
        p.add_argument("--password")
        if name == "search":
            p.add_argument("--patient-name")
            p.add_argument("--patient-id")
            p.add_argument("--modalities", help="backslash separated")
            p.add_argument("--date-from")
            p.add_argument("--date-to")
            p.add_argument("--limit", type=int, default=100)
            p.add_argument("--timing", action="store_true", help="seconds of the search on stderr")
        else:
            p.add_argument("--study", required=True)
            p.add_argument("--out", required=True)
            p.add_argument("--chunk-size", type=int, default=1 << 20)
            p.add_argument("--parse", action="store_true", help="also read every part with pydicom")
    args = parser.parse_args()
    try:
        if args.command == "search":
            search(args)
        else:
            retrieve(args)
    except (requests.RequestException, OSError, ValueError) as e:
        sys.stderr.write("dicomweb_reference: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
