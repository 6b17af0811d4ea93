#!/usr/bin/python3
"""De-identified copies checked independently of the program, with pydicom.

  deid_reference.py table FILE
      FILE holds one attribute row per line: "GGGGEEEE KEYWORD ACTION". Prints JSON with the
      number of rows and the rows whose tag the data dictionary names differently (or not at all),
      and whether the tags are strictly ascending.
  deid_reference.py check PHI_JSON FILE...
      PHI_JSON: {"texts": [...], "descriptions": [...], "uids": [...], "dates": [...],
      "times": [...], "retainTemporal": bool, "cleanDescriptors": bool}. Reads every element of
      every file, sequences included, and prints JSON: the violations found ("file: what") and,
      per file, the codes of the De-identification Method Code Sequence.
      Rules: no private element, no curve or overlay group; no value holds one of the texts
      (case-blind); descriptions likewise unless cleanDescriptors; no UID value is one of the uids;
      no date (DA, or the date of a DT) is one of the dates; unless retainTemporal, no time (TM,
      or the time of a DT) is one of the times; Patient Identity Removed is YES.
"""
import json
import sys

import pydicom
from pydicom import datadict


def table(path):
    mismatches = []
    tags = []
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if not parts:
            continue
        tag = int(parts[0], 16)
        tags.append(tag)
        keyword = datadict.keyword_for_tag(tag) if datadict.dictionary_has_tag(tag) else ""
        if keyword != parts[1]:
            mismatches.append("%08X %s (dictionary: %s)" % (tag, parts[1], keyword or "none"))
    ascending = all(a < b for a, b in zip(tags, tags[1:]))
    print(json.dumps({"rows": len(tags), "mismatches": mismatches, "ascending": ascending}))


def values(elem):
    v = elem.value
    if v is None:
        return []
    if isinstance(v, (bytes, bytearray)):
        return []
    if isinstance(v, (list, tuple)) or type(v).__name__ == "MultiValue":
        return [str(x) for x in v]
    return [str(v)]


def check(phi_path, files):
    phi = json.load(open(phi_path, encoding="utf-8"))
    texts = [t.casefold() for t in phi.get("texts", []) if t]
    if not phi.get("cleanDescriptors"):
        texts += [t.casefold() for t in phi.get("descriptions", []) if t]
    uids = set(phi.get("uids", []))
    dates = set(phi.get("dates", []))
    times = set(phi.get("times", [])) if not phi.get("retainTemporal") else set()
    violations = []
    codes = {}
    for path in files:
        ds = pydicom.dcmread(path)
        name = path.rsplit("/", 1)[-1]
        if ds.get("PatientIdentityRemoved") != "YES":
            violations.append("%s: Patient Identity Removed is %r" % (name, ds.get("PatientIdentityRemoved")))
        codes[name] = [item.CodeValue for item in ds.get("DeidentificationMethodCodeSequence", [])]
        for elem in list(ds.file_meta.iterall()) + list(ds.iterall()):
            group = elem.tag.group
            where = "%s: (%04X,%04X)" % (name, group, elem.tag.element)
            if elem.tag.is_private:
                violations.append(where + " private element")
                continue
            if 0x5000 <= group <= 0x50FF or 0x6000 <= group <= 0x60FF:
                violations.append(where + " curve or overlay")
                continue
            if elem.VR == "SQ":
                continue
            for v in values(elem):
                folded = v.casefold()
                for t in texts:
                    # digits of a new UID may spell anything (UIDs are compared whole below),
                    # and coded values are words of the standard
                    if elem.VR not in ("UI", "CS") and t in folded:
                        violations.append("%s holds %r" % (where, t))
                if elem.VR == "UI" and v in uids:
                    violations.append("%s keeps UID %s" % (where, v))
                if elem.VR in ("DA", "DT") and v[:8] in dates:
                    violations.append("%s keeps date %s" % (where, v))
                if elem.VR == "TM" and v.split(".")[0] in times:
                    violations.append("%s keeps time %s" % (where, v))
                if elem.VR == "DT" and v[8:14] in times:
                    violations.append("%s keeps time %s" % (where, v))
    print(json.dumps({"files": len(files), "violations": violations, "codes": codes}, ensure_ascii=False))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3:])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
