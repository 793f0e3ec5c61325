#!/usr/bin/python3
"""An SMTP sink for the tests, built on aiosmtpd. Run with /usr/bin/python3.

It accepts mail on 127.0.0.1 and records every transaction and every AUTH
attempt as one JSON object per line in the --record file:

  {"event": "auth", "mechanism": "LOGIN", "user": "alice", "success": true}
  {"event": "mail", "helo": "host", "esmtp": true, "auth_user": "alice",
   "mail_from": "a@x", "mail_options": ["RET=HDRS", ...],
   "rcpt_tos": ["b@y"], "rcpt_options": [["NOTIFY=NEVER"]],
   "data_b64": "<the DATA content after dot-unstuffing, Base64>"}

Options:
  --port N               port to listen on (required); --host (127.0.0.1)
  --record FILE          JSON-lines file of transactions and AUTH attempts
  --refuse ADDR          answer RCPT TO for ADDR with 550 (repeatable)
  --forward ADDR         answer RCPT TO for ADDR with 251 (repeatable)
  --busy ADDR[:N]        answer RCPT TO for ADDR with 450 "mailbox busy", the
                         first N times or always (repeatable)
  --rcpt-limit N         answer every RCPT TO after the N-th of a transaction
                         with 452 "too many recipients"
  --rcpt-limit-reply TEXT  the reply past the limit instead, e.g. RFC 821's 552
  --data-reply TEXT      reply to the end of data instead of "250 OK",
                         e.g. "554 5.6.0 rejected" to fail every mail
  --data-delay MS        answer the end of data only after MS milliseconds (the
                         mail is recorded at once, as a server that scans it;
                         the session is not ended for idleness meanwhile)
  --closing STAGE[:N]    answer 421 "closing" and close the connection, the
                         first N times or always, at STAGE: MAIL, RCPT (the
                         first of a transaction), RCPT2 (the second, after
                         one was accepted) or DOT (the end of data; the mail
                         is not recorded) (repeatable)
  --closing STAGE@I,J..  the same at the I-th, J-th... time STAGE is reached
                         (counted from 1 over every connection)
  --closing-data TEXT    answer the end of data of every mail that holds TEXT
                         with 421 and close, as a content filter that fails
                         on that mail (the mail is not recorded)
  --reset-data N         at the N-th DATA (counted from 1 over every
                         connection) answer 354, reset the connection on the
                         first line of the data and stop listening, so that
                         connections are refused until SIGUSR1; after each
                         SIGUSR1 it listens again and prints "listening K"
  --reset-data-to ADDR[:N]  at the DATA of a transaction for ADDR answer 354 and
                         reset the connection on the first line of the data,
                         the first N times or always, and go on listening
                         (repeatable)
  --auth MECHS           comma list of LOGIN, PLAIN, CRAM-MD5, NTLM to offer
  --user U --password P  the one account AUTH accepts; for NTLM the user may
                         be DOMAIN\\user (the domain is then checked too)
  --auth-required        refuse MAIL before a successful AUTH
  --ntlm-oem             send the NTLM CHALLENGE in OEM with an empty target
                         name, as a server without a domain does
  --dsn                  advertise DSN and accept RET, ENVID, NOTIFY, ORCPT
  --tls-cert F --tls-key F   speak TLS from the first byte (implicit TLS)
  --line-limit N         longest accepted line (aiosmtpd's default 1001)

Its output (the --record file aside) logs every connection and command line
it sees, with the time.

LOGIN uses aiosmtpd's prompts ("User Name", "Password"); PLAIN answers
"334 " with an empty challenge. CRAM-MD5 checks the HMAC-MD5 digest of the
password. NTLM sends an NTLMSSP CHALLENGE and checks the client's NTLMv2
response independently (MD4 from pycryptodome); LM and NTLMv1 responses
are refused.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import logging
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING, auth_mechanism

DSN_PARAMS = ("RET", "ENVID", "NOTIFY", "ORCPT")
CLOSING = "421 4.3.2 Service shutting down and closing transmission channel"


def utf16(text):
    return text.encode("utf-16-le")


def ntlm_challenge(negotiate, domain="TESTDOM", server="SINK", oem=False):
    """An NTLMSSP CHALLENGE message and its 8-byte server challenge. In OEM
    (no UNICODE flag) its target name is empty."""
    client_flags = struct.unpack_from("<I", negotiate, 12)[0] if len(negotiate) >= 16 else 0
    # UNICODE or OEM, REQUEST_TARGET, NTLM, TARGET_TYPE_DOMAIN, TARGET_INFO, VERSION
    flags = (0x00000002 if oem else 0x00000001) | 0x00000004 | 0x00000200 | 0x00010000 \
        | 0x00800000 | 0x02000000
    # Echo what the client asked for among SIGN, SEAL, ALWAYS_SIGN, ESS, 128, KEY_EXCH, 56.
    flags |= client_flags & (0x00000010 | 0x00000020 | 0x00008000 | 0x00080000
                             | 0x20000000 | 0x40000000 | 0x80000000)
    challenge = os.urandom(8)
    filetime = struct.pack("<Q", int((time.time() + 11644473600) * 10000000))

    def av(kind, value):
        return struct.pack("<HH", kind, len(value)) + value

    info = (av(2, utf16(domain)) + av(1, utf16(server)) + av(4, utf16("test.local"))
            + av(3, utf16(server.lower() + ".test.local")) + av(7, filetime) + av(0, b""))
    name = b"" if oem else utf16(domain)
    offset = 56
    message = (b"NTLMSSP\0" + struct.pack("<I", 2)
               + struct.pack("<HHI", len(name), len(name), offset)
               + struct.pack("<I", flags) + challenge + b"\0" * 8
               + struct.pack("<HHI", len(info), len(info), offset + len(name))
               + bytes([6, 1, 0, 0, 0, 0, 0, 15]) + name + info)
    return message, challenge


def _field(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    return message[offset:offset + length]


def ntlm_verify(authenticate, challenge, account, password):
    """(ok, "DOMAIN\\user") for an NTLMSSP AUTHENTICATE message."""
    try:
        from Cryptodome.Hash import MD4
    except ImportError:  # pragma: no cover
        from Crypto.Hash import MD4
    if authenticate[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", authenticate, 8)[0] != 3:
        return False, ""
    flags = struct.unpack_from("<I", authenticate, 60)[0]
    codec = "utf-16-le" if flags & 1 else "latin-1"
    nt_response = _field(authenticate, 20)
    domain = _field(authenticate, 28).decode(codec)
    user = _field(authenticate, 36).decode(codec)
    who = "%s\\%s" % (domain, user)
    want_domain, _, want_user = account.rpartition("\\")
    if user.lower() != want_user.lower() or (want_domain and domain.lower() != want_domain.lower()):
        return False, who
    if len(nt_response) <= 24:  # NTLMv1 or LM only
        return False, who
    nt_hash = MD4.new(utf16(password)).digest()
    key = hmac.new(nt_hash, utf16(user.upper() + domain), hashlib.md5).digest()
    proof = hmac.new(key, challenge + nt_response[16:], hashlib.md5).digest()
    return hmac.compare_digest(proof, nt_response[:16]), who


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


class SinkSMTP(SMTP):
    dsn = False

    async def smtp_DATA(self, arg):
        handler = self.event_handler
        handler.data_reached += 1
        stop_listening = handler.data_reached == handler.opts.reset_data
        if not stop_listening and not handler.resets_data(self.envelope.rcpt_tos):
            return await super().smtp_DATA(arg)
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.readuntil(b"\r\n")
        if stop_listening:
            handler.controller.server.close()
        sock = self.transport.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.transport.abort()

    def _getparams(self, params):
        result = super()._getparams(params)
        if result is not None and self.dsn:
            for name in DSN_PARAMS:
                result.pop(name, None)
        return result


class Handler:
    def __init__(self, opts, recorder):
        self.opts = opts
        self.recorder = recorder
        self.refuse = {a.lower() for a in opts.refuse}
        self.forward = {a.lower() for a in opts.forward}
        self.busy = {}
        for spec in opts.busy:
            address, _, times = spec.partition(":")
            self.busy[address.lower()] = int(times) if times else -1
        self.controller = None
        self.data_reached = 0
        self.reset_data_to = {}
        for spec in opts.reset_data_to:
            address, _, times = spec.partition(":")
            self.reset_data_to[address.lower()] = int(times) if times else -1
        self.closing = {}
        self.closing_at = {}
        self.reached = {}
        for spec in opts.closing:
            if "@" in spec:
                stage, _, which = spec.partition("@")
                self.closing_at[stage.upper()] = {int(i) for i in which.split(",")}
                continue
            stage, _, times = spec.partition(":")
            self.closing[stage.upper()] = int(times) if times else -1

    def resets_data(self, rcpt_tos):
        """True when the data of a transaction for these recipients is reset now."""
        for address in rcpt_tos:
            times = self.reset_data_to.get(address.lower(), 0)
            if times != 0:
                self.reset_data_to[address.lower()] = times - 1 if times > 0 else times
                return True
        return False

    def _closes(self, server, stage):
        """True when the server closes at this stage now: 421 is answered and
        the connection ends once the reply is out."""
        self.reached[stage] = self.reached.get(stage, 0) + 1
        if stage in self.closing_at:
            if self.reached[stage] not in self.closing_at[stage]:
                return False
        else:
            times = self.closing.get(stage, 0)
            if times == 0:
                return False
            self.closing[stage] = times - 1 if times > 0 else times
        asyncio.get_running_loop().call_soon(server.transport.close)
        return True

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self._closes(server, "MAIL"):
            return CLOSING
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    def _auth(self, mechanism, user, success):
        self.recorder.write({"event": "auth", "mechanism": mechanism, "user": user,
                             "success": bool(success)})

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode("utf-8", "replace")
        ok = (isinstance(auth_data, LoginPassword) and self.opts.user is not None
              and auth_data.login == self.opts.user.encode()
              and auth_data.password == self.opts.password.encode())
        self._auth(mechanism, user, ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        challenge = "<%d.%d@sink.test.local>" % (os.getpid(), time.time_ns())
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        user, _, digest = response.decode("utf-8", "replace").rpartition(" ")
        want = hmac.new((self.opts.password or "").encode(), challenge.encode(),
                        hashlib.md5).hexdigest()
        ok = user == self.opts.user and hmac.compare_digest(want, digest)
        self._auth("CRAM-MD5", user, ok)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user.encode(), b""))

    @auth_mechanism("NTLM")
    async def auth_NTLM(self, server, args):
        if len(args) > 1:
            try:
                negotiate = base64.b64decode(args[1], validate=True)
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            negotiate = await server.challenge_auth("")
            if negotiate is MISSING:
                return AuthResult(success=False, handled=True)
        message, challenge = ntlm_challenge(negotiate, oem=self.opts.ntlm_oem)
        authenticate = await server.challenge_auth(message)
        if authenticate is MISSING:
            return AuthResult(success=False, handled=True)
        ok, who = ntlm_verify(authenticate, challenge, self.opts.user or "",
                              self.opts.password or "")
        self._auth("NTLM", who, ok)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(who.encode(), b""))

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.opts.dsn:
            responses.insert(len(responses) - 1, "250-DSN")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self._closes(server, "RCPT2" if envelope.rcpt_tos else "RCPT"):
            return CLOSING
        if self.opts.rcpt_limit and len(envelope.rcpt_tos) >= self.opts.rcpt_limit:
            return self.opts.rcpt_limit_reply
        if address.lower() in self.refuse:
            return "550 5.1.1 <%s>: recipient refused by the sink" % address
        times = self.busy.get(address.lower(), 0)
        if times != 0:
            self.busy[address.lower()] = times - 1 if times > 0 else times
            return "450 4.2.1 <%s>: mailbox busy" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.append(rcpt_options)
        if address.lower() in self.forward:
            return "251 2.1.5 user not local; will forward"
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self._closes(server, "DOT"):
            return CLOSING
        if self.opts.closing_data and self.opts.closing_data.encode() in (
                envelope.original_content or b""):
            asyncio.get_running_loop().call_soon(server.transport.close)
            return CLOSING
        self.recorder.write({
            "event": "mail",
            "helo": session.host_name,
            "esmtp": bool(session.extended_smtp),
            "auth_user": session.auth_data.login.decode("utf-8", "replace")
            if isinstance(session.auth_data, LoginPassword) else None,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_options": envelope.rcpt_options,
            "data_b64": base64.b64encode(envelope.original_content or b"").decode(),
        })
        if self.opts.data_delay:
            await asyncio.sleep(self.opts.data_delay / 1000.0)
        return self.opts.data_reply


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)

    def listen_again(self):
        self.server = asyncio.run_coroutine_threadsafe(self._create_server(), self.loop).result(10)

    def _trigger_server(self):
        # The readiness probe of aiosmtpd would verify our test certificate.
        if self.ssl_context is None:
            return super()._trigger_server()
        raw = ssl.create_default_context()
        raw.check_hostname = False
        raw.verify_mode = ssl.CERT_NONE
        import socket
        with socket.create_connection((self.hostname, self.port), 1.0) as s:
            with raw.wrap_socket(s) as t:
                t.recv(1024)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--record", default="")
    ap.add_argument("--refuse", action="append", default=[])
    ap.add_argument("--forward", action="append", default=[])
    ap.add_argument("--busy", action="append", default=[])
    ap.add_argument("--rcpt-limit", type=int, default=0)
    ap.add_argument("--rcpt-limit-reply", default="452 4.5.3 Error: too many recipients")
    ap.add_argument("--data-reply", default="250 OK")
    ap.add_argument("--data-delay", type=int, default=0)
    ap.add_argument("--closing", action="append", default=[])
    ap.add_argument("--closing-data", default="")
    ap.add_argument("--reset-data", type=int, default=0)
    ap.add_argument("--reset-data-to", action="append", default=[])
    ap.add_argument("--auth", default="")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--auth-required", action="store_true")
    ap.add_argument("--ntlm-oem", action="store_true")
    ap.add_argument("--dsn", action="store_true")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--line-limit", type=int, default=0)
    opts = ap.parse_args()
    # Its log shows each connection and command it saw (not the data), so a
    # test that finds no mail can tell whether the client ever came.
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")

    recorder = Recorder(opts.record)
    handler = Handler(opts, recorder)
    offered = {m.strip().upper() for m in opts.auth.split(",") if m.strip()}
    known = {"LOGIN", "PLAIN", "CRAM-MD5", "NTLM"}
    SinkSMTP.dsn = opts.dsn
    if opts.line_limit:
        SinkSMTP.line_length_limit = opts.line_limit
    context = None
    if opts.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(opts.tls_cert, opts.tls_key)
    controller = SinkController(
        handler, hostname=opts.host, port=opts.port, ssl_context=context,
        authenticator=handler.authenticate, auth_required=opts.auth_required,
        auth_require_tls=False, auth_exclude_mechanism=sorted(known - offered),
        timeout=max(300, opts.data_delay / 1000 + 60))
    handler.controller = controller
    controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    listen = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    signal.signal(signal.SIGUSR1, lambda *a: listen.set())
    listened = 0
    while not stop.wait(0.1):
        if listen.is_set():
            listen.clear()
            controller.listen_again()
            listened += 1
            print("listening %d" % listened, flush=True)
    controller.stop()


if __name__ == "__main__":
    main()
