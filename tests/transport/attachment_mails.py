"""Writes the mail files of the attachment-extraction tests into a folder.

Usage: attachment_mails.py FOLDER

Mails are built with the email package and written with CRLF line ends, as
stored mail files are. A few header lines are then replaced by hand-folded
forms that the package would not produce by itself.
"""
import os
import sys
from email import charset, encoders, policy
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

OUT = sys.argv[1]
CRLF = policy.compat32.clone(linesep="\r\n")

# Payloads the tests compare with; keep in step with AttachmentExtractionTest.cpp.
PDF = bytes(range(256)) * 3
QP_TEXT = "Prix: 10 = dix euros, caf\u00e9 cr\u00e8me.\n" + "x" * 100 + "\nend"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(200))
ZIP = b"PK\x03\x04" + b"zip" * 50


def save(name, msg, replace=()):
    text = msg.as_bytes(policy=CRLF)
    for old, new in replace:
        assert old in text, (name, old)
        text = text.replace(old, new)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(text)
    return text


def headers(msg, to="Bob <bob@corp.example>, x@else.example"):
    msg["From"] = "Sender <sender@remote.example>"
    msg["To"] = to
    msg["Subject"] = "fixture"
    msg["MIME-Version"] = "1.0"
    return msg


def mixed(boundary="b1", to=None):
    m = MIMEMultipart("mixed", boundary=boundary)
    headers(m) if to is None else headers(m, to)
    m.attach(MIMEText("Hello,\nsee attached.\n", "plain"))
    return m


def attachment(part, filename):
    part.add_header("Content-Disposition", "attachment", filename=filename)
    return part


# A Base64 PDF whose file name stands on a continuation line, a
# quoted-printable text attachment and an 8bit part.
m = mixed()
m.attach(attachment(MIMEApplication(PDF, "pdf"), "report.pdf"))
qp = charset.Charset("utf-8")
qp.body_encoding = charset.QP
m.attach(attachment(MIMEText(QP_TEXT, "plain", qp), "notes.txt"))
raw = MIMEApplication(b"MZ raw bytes\r\n", "octet-stream", _encoder=encoders.encode_noop)
raw["Content-Transfer-Encoding"] = "8bit"
m.attach(attachment(raw, "raw.exe"))
save("mixed.mail", m,
     [(b'Content-Disposition: attachment; filename="report.pdf"',
       b'Content-Disposition: attachment;\r\n\tfilename="report.pdf"')])

# The same mail addressed to several recipients, for the notices.
for name, to in [("to_member.mail", "Ann <ann@corp.example>, x@else.example"),
                 ("to_domain.mail", "x@else.example, Someone <someone@corp.example>"),
                 ("to_foreign.mail", "Mallory <mallory@evil.example>")]:
    m = mixed(to=to)
    m.attach(attachment(MIMEApplication(PDF, "pdf"), "report.pdf"))
    save(name, m)

# File names as encoded words: a Base64 UTF-8 name folded into two words,
# and a Q-encoded Latin-1 name on the type line.
m = mixed()
m.attach(attachment(MIMEApplication(b"sheet", "vnd.ms-excel"), "PLACEHOLDER"))
latin = MIMEApplication(b"menu", "pdf")
del latin["Content-Type"]
latin["Content-Type"] = "application/pdf; name=\"=?iso-8859-1?Q?caf=E9_menu.pdf?=\""
m.attach(latin)
save("encoded.mail", m,
     [(b'Content-Disposition: attachment; filename="PLACEHOLDER"',
       b'Content-Disposition: attachment;\r\n filename="=?UTF-8?B?w5xiZXJzaWNodA==?=\r\n'
       b' =?UTF-8?Q?_M=C3=A4rz.xlsx?="')])

# A mail that is not multipart.
save("plain.mail", headers(MIMEText("Just text, no parts.\n", "plain")))

# An attached mail that itself carries an attachment.
inner = mixed(boundary="inner1")
inner.attach(attachment(MIMEApplication(PDF, "pdf"), "inner.pdf"))
m = mixed()
m.attach(MIMEMessage(inner))
save("message.mail", m)

# Nested multiparts: an HTML text with an inline image inside a
# multipart/related whose boundary holds type words, then a ZIP file.
related = MIMEMultipart("related", boundary="rel_IMAGE_TEXT_MESSAGE")
related.attach(MIMEText("<p>Logo: <img src='cid:logo'></p>\n", "html"))
image = MIMEImage(PNG, "png")
image.add_header("Content-ID", "<logo>")
image.add_header("Content-Disposition", "inline", filename="logo.png")
related.attach(image)
m = mixed()
m.attach(related)
m.attach(attachment(MIMEApplication(ZIP, "zip"), "a.zip"))
save("nested.mail", m)

# Names that would leave the attachments folder or carry a bad extension.
m = mixed()
m.attach(attachment(MIMEApplication(b"evil", "octet-stream"), "../../evil.exe"))
m.attach(attachment(MIMEApplication(b"slash", "octet-stream"), "report.e/x;e"))
save("names.mail", m)

# An attachment without content.
m = mixed()
m.attach(attachment(MIMEApplication(b"", "octet-stream"), "empty.exe"))
save("empty.mail", m)

# Multiparts nested deeper than the extraction walks, a PDF at the bottom.
part = attachment(MIMEApplication(PDF, "pdf"), "deep.pdf")
for level in range(12):
    outer = MIMEMultipart("mixed", boundary="deep%d" % level)
    outer.attach(part)
    part = outer
save("deep.mail", headers(part))

# A part that declares a MIME version below 1.
m = mixed()
m.attach(attachment(MIMEApplication(PDF, "pdf"), "report.pdf"))
save("oldmime.mail", m,
     [(b"Content-Type: application/pdf\r\nMIME-Version: 1.0",
       b"Content-Type: application/pdf\r\nMIME-Version: 0.9")])

# A quoted-printable line far longer than the 76 characters of the rule.
m = mixed()
long_qp = MIMEApplication(b"A" * 1021 + b"=41=42" + b"B" * 2000, "octet-stream",
                          _encoder=encoders.encode_noop)
long_qp["Content-Transfer-Encoding"] = "quoted-printable"
m.attach(attachment(long_qp, "long.bin"))
save("longline.mail", m)

# A mail cut short inside its second attachment.
m = mixed()
m.attach(attachment(MIMEApplication(PDF, "pdf"), "report.pdf"))
m.attach(attachment(MIMEApplication(ZIP, "zip"), "cut.zip"))
text = save("truncated.mail", m)
cut = text.index(b'filename="cut.zip"') + 60
with open(os.path.join(OUT, "truncated.mail"), "wb") as f:
    f.write(text[:cut])
