#!/usr/bin/python3
"""Prints the structure of a mail as "key<TAB>value" lines for the C++ tests.

Usage: parse_mail.py FILE

Keys: defects (count), header.<Name> (decoded value; repeated headers get
header.<Name>#2 ...), and for every part in walk order part.<i>.type,
.charset, .cte, .filename, .boundary and .payload (decoded bytes as hex,
only for non-multipart parts).
"""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out = []
    defects = len(msg.defects)
    seen = {}
    for name, value in msg.items():
        seen[name] = seen.get(name, 0) + 1
        key = name if seen[name] == 1 else "%s#%d" % (name, seen[name])
        out.append(("header." + key, str(value)))
    for i, part in enumerate(msg.walk()):
        defects += len(part.defects) if part is not msg else 0
        p = "part.%d." % i
        out.append((p + "type", part.get_content_type()))
        out.append((p + "charset", part.get_content_charset() or ""))
        out.append((p + "cte", part.get("Content-Transfer-Encoding", "")))
        out.append((p + "filename", part.get_filename() or ""))
        out.append((p + "boundary", part.get_boundary() or ""))
        if not part.is_multipart():
            out.append((p + "payload", (part.get_payload(decode=True) or b"").hex()))
    out.append(("defects", str(defects)))
    for k, v in out:
        sys.stdout.write("%s\t%s\n" % (k, v.replace("\n", "\\n").replace("\r", "\\r")))


if __name__ == "__main__":
    main()
